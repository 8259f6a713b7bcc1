// Start-up cost of `halvanectl version` against `curl --version`, which
// loads the same HTTP and TLS libraries: the ratio of their mean wall times
// over many runs, interleaved so machine noise hits both alike.
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double runOnce(const std::vector<std::string>& argv) {
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) {
    std::perror(av[0]);
    std::exit(1);
  }
  int st;
  waitpid(pid, &st, 0);
  auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  std::vector<std::string> ours{HALVANECTL_BIN, "version"}, base{"curl", "--version"};
  for (int i = 0; i < 20; ++i) {  // warm the page cache
    runOnce(ours);
    runOnce(base);
  }
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(runOnce(ours));
    b.push_back(runOnce(base));
  }
  double ma = median(a), mb = median(b);
  std::printf("startup: halvanectl version %.0f us, curl --version %.0f us (medians of %d)\n", ma, mb, runs);
  std::printf("startup ratio (goal <= 1.0): %.3f\n", ma / mb);
  return 0;
}
