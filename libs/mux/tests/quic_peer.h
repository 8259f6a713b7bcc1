// Test support for the QUIC carrier: the Go peer as a child process, and
// small stream helpers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mux/dialers.h"
#include "tlsutil/config.h"

// Spawns a helper server, learns its port from the first line it prints, then loads the CA file it
// was told to write, so a finished object holds all a dialer needs: addr() and tls(). The process
// lives as long as the object, which should therefore outlive sessions dialed to it. The free
// functions move strings over a stream, treating a Read of 0 as the end and letting errors thrown
// by the stream pass through.
extern char** environ;

namespace muxtest {

// One quicpeer process. It is killed (by its PID only) when this goes away.
class QuicPeer {
public:
  explicit QuicPeer(std::vector<std::string> extra = {}) {
    static std::atomic<int> seq{0};
    // The PID separates test processes running at once, and the counter separates peers within one
    // process.
    caPath_ = "/tmp/quicpeer-ca-" + std::to_string(getpid()) + "-" + std::to_string(seq++) + ".pem";
    std::vector<std::string> args = {HV_QUICPEER, "-ca", caPath_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change between here and the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies on descriptors 0 and 1 lose the close-on-exec flag, so the child keeps just these
    // two pipe ends.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // With our write end closed, a child that exits early gives end of file below instead of a
    // wait for the timeout.
    close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("spawn quicpeer failed");
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      // The 20 seconds apply to each byte, not to the whole line.
      if (poll(&p, 1, 20000) <= 0 || read(out[0], &c, 1) != 1) break;
      line += c;
    }
    close(out[0]);
    if (std::sscanf(line.c_str(), "PORT %d", &port_) != 1) throw std::runtime_error("quicpeer did not start: " + line);
    std::ifstream f(caPath_);
    std::stringstream ss;
    ss << f.rdbuf();
    caPEM_ = ss.str();
    roots_ = tlsutil::PoolFromPEM(caPEM_);
  }

  ~QuicPeer() {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    close(stdin_);
    unlink(caPath_.c_str());
  }

  int port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::shared_ptr<const tlsutil::CertPool>& roots() const { return roots_; }

  tlsutil::Config tls(std::string serverName = "console.test") const {
    tlsutil::Config c;
    c.roots = roots_;
    c.serverName = std::move(serverName);
    return c;
  }

private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string caPath_, caPEM_;
  std::shared_ptr<const tlsutil::CertPool> roots_;
};

// The view does not own the text; a temporary string lasts only until the end of the calling
// expression.
inline std::span<const std::byte> bytes(const std::string& s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

inline void writeStr(mux::Stream& s, const std::string& data) { s.Write(bytes(data)); }

// Reads until n bytes arrived or the stream ended.
inline std::string readN(mux::Stream& s, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    size_t k = s.Read({reinterpret_cast<std::byte*>(out.data()) + got, n - got});
    if (k == 0) break;
    got += k;
  }
  out.resize(got);
  return out;
}

inline std::string readAll(mux::Stream& s) {
  std::string out;
  char buf[32 * 1024];
  for (;;) {
    size_t k = s.Read({reinterpret_cast<std::byte*>(buf), sizeof buf});
    if (k == 0) return out;
    out.append(buf, k);
  }
}

// Reads single bytes so that nothing after the newline is taken from the stream.
inline std::string readLine(mux::Stream& s) {
  std::string out;
  char c;
  while (s.Read({reinterpret_cast<std::byte*>(&c), 1}) == 1 && c != '\n') out += c;
  return out;
}

// The peer's byte pattern: byte i of a source is i % 251.
inline std::string pattern(size_t off, size_t n) {
  std::string s(n, '\0');
  // For example, pattern(250, 3) gives the bytes 250, 0, 1.
  for (size_t i = 0; i < n; i++) s[i] = char((off + i) % 251);
  return s;
}

// The next event line the peer recorded (over a fresh stream).
inline std::string nextEvent(mux::Session& sess) {
  auto s = sess.OpenStream(ctx::background());
  writeStr(*s, "events\n");
  std::string line = readLine(*s);
  s->Close();
  return line;
}

}  // namespace muxtest
