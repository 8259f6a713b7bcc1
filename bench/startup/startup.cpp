// Start-up cost of halvanectl against `curl --version`, a program of the
// same kind that loads the HTTP and TLS stack: `version`, `help`, and `mcp`
// up to its answer to initialize. Each row is the median of paired runs
// (ours, then curl's, so machine noise hits both alike), in wall time and in
// CPU time (user + system of the child).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Cost {
  double wallUs = 0;
  double cpuUs = 0;
};

double cpuOf(const rusage& ru) {
  return ru.ru_utime.tv_sec * 1e6 + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1e6 + ru.ru_stime.tv_usec;
}

std::vector<char*> cargs(const std::vector<std::string>& argv) {
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  return av;
}

// Runs argv to its end with its output discarded.
Cost runToEnd(const std::vector<std::string>& argv) {
  auto av = cargs(argv);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) {
    std::perror(av[0]);
    std::exit(1);
  }
  int st;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  Cost c{std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count(), cpuOf(ru)};
  posix_spawn_file_actions_destroy(&fa);
  return c;
}

// Starts `halvanectl mcp`, sends initialize, and stops the clock at the
// answer's end of line; CPU is the child's whole run, which ends at the end
// of its input right after.
Cost mcpInitialize() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const std::vector<std::string> argv{HALVANECTL_BIN, "mcp"};
  auto av = cargs(argv);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) {
    std::perror(av[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  const char* req =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
      "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";
  if (write(in[1], req, std::strlen(req)) < 0) std::perror("write");
  char buf[65536];
  bool answered = false;
  while (!answered) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    answered = std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr;
  }
  double wall = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  if (!answered) {
    std::fprintf(stderr, "halvanectl mcp ended without answering initialize\n");
    std::exit(1);
  }
  close(in[1]);
  while (read(out[0], buf, sizeof buf) > 0) {
  }
  close(out[0]);
  int st;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  return {wall, cpuOf(ru)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  // The tool server never reaches the Console before a tool is called;
  // the address is set anyway so nothing could go further than loopback.
  setenv("HALVANE_CONSOLE", "http://127.0.0.1:9", 1);
  // An empty configuration: no stored token, no daily check.
  char dir[] = "/tmp/hv-bench-startup-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("HALVANE_CONFIG_DIR", dir, 1);
  setenv("HALVANE_CACHE_DIR", dir, 1);
  unsetenv("HALVANE_TOKEN");
  setenv("HALVANE_NO_UPDATE_CHECK", "1", 1);
  struct Case {
    const char* name;
    Cost (*run)();
  } cases[] = {
      {"version", [] { return runToEnd({HALVANECTL_BIN, "version"}); }},
      {"help", [] { return runToEnd({HALVANECTL_BIN, "help"}); }},
      {"mcp, initialize answered", mcpInitialize},
  };
  std::printf("startup: halvanectl / curl --version, medians of %d paired runs (goal <= 0.5)\n", runs);
  for (const auto& c : cases) {
    for (int i = 0; i < 10; ++i) {  // warm the page cache
      c.run();
      runToEnd({"curl", "--version"});
    }
    std::vector<double> wall, cpu, ours, base;
    for (int i = 0; i < runs; ++i) {
      Cost a = c.run(), b = runToEnd({"curl", "--version"});
      wall.push_back(a.wallUs / b.wallUs);
      cpu.push_back(a.cpuUs / std::max(b.cpuUs, 1.0));
      ours.push_back(a.wallUs);
      base.push_back(b.wallUs);
    }
    std::printf("  %-26s wall %.3fx  cpu %.3fx  (%.0f us against %.0f us)\n", c.name, median(wall), median(cpu),
                median(ours), median(base));
  }
  rmdir(dir);
  return 0;
}
