// `halvanectl port-forward` with local connections opened and dropped
// abruptly by the thousand (reset at once, reset after sending, or
// half-closed and then gone): once they are gone the process holds the
// descriptors it held idle, a second thousand needs no more memory than
// the first, it still relays, and the leak check at exit finds nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "procs.h"
#include "testkit/runner.h"
#include "testkit/wait.h"

using namespace std::chrono_literals;

namespace {

int dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void resetClose(int fd) {
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

bool echoes(int port, const std::string& msg) {
  int fd = dial(port);
  if (fd < 0) return false;
  send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  while (got.size() < msg.size()) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    got.append(buf, size_t(k));
  }
  close(fd);
  return got == msg;
}

int openFds(pid_t pid) { return int(fwdtest::fdsOf(pid).size()); }

long rssKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Carrier {
  const char* name;
  std::vector<std::string> flags;
};

TEST(PortForwardLoad, ThousandsOfDroppedConnectionsLeaveNothingBehind) {
  const Carrier carriers[] = {{"quic", {}}, {"tcp", {"-mode", "blackhole"}}};
  for (const Carrier& carrier : carriers) {
    SCOPED_TRACE(carrier.name);
    fwdtest::Console console(carrier.flags);
    testkit::Sandbox box;
    std::vector<std::string> env = box.baseEnv();
    env.push_back("HALVANE_CONSOLE=" + console.url());
    env.push_back("HALVANE_TOKEN=test-token");
    // A small quarantine, so freed memory is given back where it can be seen.
    env.push_back("ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=8");
    fwdtest::Forward fw(env, {"team/db1/echo", "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    const int port = fw.port();
    const int fdsIdle = openFds(fw.pid());
    const long rssIdle = rssKiB(fw.pid());
    ASSERT_GT(fdsIdle, 0);

    // Batches of connections held open together, then dropped three ways.
    constexpr int kTotal = 1000, kBatch = 50;
    int dropped = 0;
    auto round = [&] {
      for (int b = 0; b < kTotal / kBatch; b++) {
        std::vector<int> fds;
        for (int i = 0; i < kBatch; i++) {
          int fd = dial(port);
          ASSERT_GE(fd, 0) << "connect " << dropped + i;
          fds.push_back(fd);
        }
        for (size_t i = 0; i < fds.size(); i++) {
          int fd = fds[i];
          switch ((b * kBatch + int(i)) % 3) {
            case 0:
              resetClose(fd);
              break;
            case 1:
              send(fd, "half a request", 14, MSG_NOSIGNAL);
              resetClose(fd);
              break;
            default:
              send(fd, "bye", 3, MSG_NOSIGNAL);
              shutdown(fd, SHUT_WR);
              close(fd);
              break;
          }
          dropped++;
        }
      }
    };
    // The relays end as their streams do; waits until the count is back to
    // `want` at most and returns it.
    auto settle = [&](int want) {
      int n = -1;
      testkit::waitUntil(
          [&] {
            n = openFds(fw.pid());
            return n <= want;
          },
          120s);
      return n;
    };

    // The first thousand may leave what is made once for all later
    // connections (a few descriptors, the allocator's caches); the second
    // must leave nothing more.
    round();
    if (HasFatalFailure()) return;
    const int fdsWarm = settle(fdsIdle + 4);
    EXPECT_LE(fdsWarm, fdsIdle + 4) << "descriptors held after the first thousand were dropped";
    const long rssWarm = rssKiB(fw.pid());
    round();
    if (HasFatalFailure()) return;
    const int fdsAfter = settle(fdsWarm);
    const long rssAfter = rssKiB(fw.pid());
    EXPECT_LE(fdsAfter, fdsWarm) << "descriptors held after the second thousand were dropped";
    EXPECT_TRUE(echoes(port, "still relaying"));
    EXPECT_EQ(dropped, 2 * kTotal);
    // Memory is printed, not bounded: under the sanitizer's allocator the
    // resident size moves by megabytes with its quarantine, more than what a
    // connection could keep. What a relayed connection once kept (its open
    // timeout, held by the deadline timer until it expired) is held by the
    // context tests, which count the timer's entries.
    std::printf("port-forward load (%s): %d connections dropped; descriptors %d idle, %d after 1000, %d after 2000; "
                "RSS %ld KiB idle, %ld after 1000, %ld after 2000\n",
                carrier.name, dropped, fdsIdle, fdsWarm, fdsAfter, rssIdle, rssWarm, rssAfter);
    // Leak checking runs at exit: a leak makes the exit status non-zero.
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  }
}

}  // namespace
