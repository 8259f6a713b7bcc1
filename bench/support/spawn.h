// What the benchmarks that time whole processes share: running one to the
// end with its output in a file, the median of a series, and the emulator
// serving a generated account on a free port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Run {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = 0;
};

// Runs argv (looked up on PATH) with this process's environment plus
// extraEnv, standard output into outPath and standard error discarded.
inline Run runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const char* outPath) {
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : extraEnv) envStore.push_back(e);
  std::vector<char*> ev;
  for (auto& e : envStore) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) {
    std::perror(av[0]);
    std::exit(1);
  }
  Run r;
  rusage ru{};
  wait4(pid, &r.status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxRssKiB = ru.ru_maxrss;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The emulator at exe serving a generated account ("hosts=5000,apps=50000")
// on a free loopback port; stopped when this goes away.
class Emulator {
public:
  Emulator(const char* exe, const std::string& dir, const std::string& token, const std::string& size)
      : log_(dir + "/console.log") {
    std::vector<std::string> a{exe, "-token", token, "-listen", "127.0.0.1:0", "-generate", size};
    std::vector<char*> av;
    for (auto& s : a) av.push_back(s.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_APPEND, 0600);
    if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // It prints its address once the account is generated and it listens.
    for (int i = 0; i < 300 && url_.empty() && pid_ > 0; ++i) {
      usleep(100000);
      std::ifstream f(log_);
      std::stringstream ss;
      ss << f.rdbuf();
      std::string s = ss.str();
      size_t k = s.find("http://127.0.0.1:");
      if (k != std::string::npos) {
        size_t e = s.find_first_not_of("0123456789", k + 17);
        url_ = s.substr(k, e - k);
      }
    }
  }
  ~Emulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(log_.c_str());
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Empty when it did not start.
  const std::string& url() const { return url_; }

private:
  std::string log_;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace bench
