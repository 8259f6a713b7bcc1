// A pseudo-terminal pair for tests (header only, needs GoogleTest): the code
// under test uses the slave side as its terminal, the test types on the
// master side and reads what was shown.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <termios.h>
#include <unistd.h>

struct Pty {
  int master = -1;
  int slave = -1;
  std::string slaveName;

  // Output post-processing is off so texts come back byte for byte; echo
  // stays on only when a test needs to see it.
  explicit Pty(bool echo = false) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    slaveName = ::ptsname(master);
    slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave, 0);
    termios t;
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (!echo) t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    EXPECT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }

  void type(std::string_view s) const {
    ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }

  // Everything shown so far: reads until the terminal stays quiet.
  std::string shown(int quietMs = 100) const {
    std::string out;
    char buf[512];
    pollfd f{master, POLLIN, 0};
    while (::poll(&f, 1, quietMs) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // Reads until want has been shown (or a generous minute passes); returns all read.
  std::string waitFor(std::string_view want) const {
    std::string out;
    char buf[512];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd f{master, POLLIN, 0};
      if (::poll(&f, 1, 50) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  bool echoOn() const {
    termios t;
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  }
};
