// Runs the Go yamux peer as a child process on 127.0.0.1 and hands out a
// TLS config that trusts its throwaway CA. Only the child's own PID is ever
// signalled.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tlsutil/config.h"

// Construction starts the peer on a port the kernel picks, waits for its "port N" line and then
// reads the CA certificate from a private temporary directory. After that addr() and tls() supply
// what a dialer needs. Destruction kills and reaps the child before removing the directory.
extern char** environ;

namespace tcptest {

class YamuxPeer {
public:
  explicit YamuxPeer(std::vector<std::string> args = {}) {
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/yamuxpeer-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::string caFile = dir_ + "/ca.pem";
    std::vector<std::string> argv = {YAMUXPEER_BIN, "-addr", "127.0.0.1:0", "-ca-out", caFile};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    int rc = posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + std::string(YAMUXPEER_BIN));
    }
    // Our write end is closed by now, so a child that dies early ends this read at once.
    std::string line = readLine(out[0]);
    ::close(out[0]);
    if (line.rfind("port ", 0) != 0) {
      // The destructor does not run when a constructor throws, so the child has to be ended here.
      stop();
      throw std::runtime_error("yamux peer did not report its port: " + line);
    }
    // "port 40123" leaves "40123" after the five characters of the prefix.
    port_ = std::stoi(line.substr(5));
    std::ifstream f(caFile);
    std::stringstream ss;
    ss << f.rdbuf();
    caPEM_ = ss.str();
  }

  ~YamuxPeer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A copy would kill the same PID and remove the same directory a second time.
  YamuxPeer(const YamuxPeer&) = delete;
  YamuxPeer& operator=(const YamuxPeer&) = delete;

  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::string& caPEM() const { return caPEM_; }

  tlsutil::Config tls(std::string serverName = "peer.test") const {
    return tlsutil::Config{tlsutil::PoolFromPEM(caPEM_), std::move(serverName), {}, tlsutil::Version::TLS13};
  }

private:
  // Timeout, end of file and newline all return what has been read so far; the caller tells them
  // apart by checking the prefix.
  static std::string readLine(int fd) {
    std::string line;
    char c;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 15000) <= 0) return line;
      if (read(fd, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  void stop() {
    // kill() with 0 or -1 would signal a whole group of processes. Resetting pid_ below makes a
    // second call do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string caPEM_;
};

}  // namespace tcptest
