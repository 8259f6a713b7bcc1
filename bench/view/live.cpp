// The live view at rest on a large account (2,000 hosts, 20,000 apps), at
// the default interval, on a 40 by 100 pseudo-terminal read from outside:
// - bytes written per refresh, against whole frames (the same program on a
//   terminal that reports no size, which redraws everything) measured in
//   the same run (goal: under 1 KB);
// - CPU of the process from /proc/<pid>/stat over the same period, as a
//   share of one core (goal: below 0.02).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/spawn.h"

namespace {

using Steady = std::chrono::steady_clock;

struct Measure {
  double bytesPerRefresh = 0;
  double cpuShare = 0;
  bool ok = false;
};

long cpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Reads the terminal for up to ms; the bytes read.
size_t drain(int master, int ms, std::string* keep = nullptr) {
  size_t n = 0;
  auto end = Steady::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
    if (left <= 0) return n;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[65536];
    ssize_t got = read(master, buf, sizeof buf);
    if (got <= 0) return n;
    n += static_cast<size_t>(got);
    if (keep) keep->append(buf, static_cast<size_t>(got));
  }
}

// `halvanectl view` on a terminal of rows by cols (0 by 0: no size) for
// seconds after its first frame.
Measure measure(const std::vector<std::string>& env, unsigned short rows, unsigned short cols, int seconds) {
  Measure m;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return m;
  winsize ws{rows, cols, 0, 0};
  ioctl(master, TIOCSWINSZ, &ws);
  std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<std::string> store = env;
    std::vector<char*> ev;
    for (auto& e : store) ev.push_back(e.data());
    ev.push_back(nullptr);
    char* av[] = {const_cast<char*>(HALVANECTL_BIN), const_cast<char*>("view"), nullptr};
    execve(av[0], av, ev.data());
    _exit(127);
  }
  // Until the first drawing is on the screen (its legend or footer).
  std::string first;
  auto end = Steady::now() + std::chrono::seconds(120);
  while (first.find("quit") == std::string::npos && Steady::now() < end) drain(master, 200, &first);
  if (first.find("quit") != std::string::npos) {
    drain(master, 1500);  // the second refresh, whose "up" times moved on
    long t0 = cpuTicks(pid);
    auto w0 = Steady::now();
    size_t bytes = drain(master, seconds * 1000);
    double wall = std::chrono::duration<double>(Steady::now() - w0).count();
    long t1 = cpuTicks(pid);
    m.bytesPerRefresh = static_cast<double>(bytes) / wall;  // one refresh a second
    m.cpuShare = static_cast<double>(t1 - t0) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    m.ok = t0 >= 0 && t1 >= 0;
  }
  kill(pid, SIGTERM);
  drain(master, 500);
  waitpid(pid, nullptr, 0);
  close(master);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string size = argc > 1 ? argv[1] : "hosts=2000,apps=20000";
  int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  char dir[] = "/tmp/bench-view-live-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string token = "hvt_bench";
  int status = 0;
  {
    bench::Emulator console(DEVCONSOLE_BIN, dir, token, size);
    if (console.url().empty()) {
      std::fprintf(stderr, "the emulator did not start\n");
      return 1;
    }
    std::vector<std::string> env{"HALVANE_CONSOLE=" + console.url(), "HALVANE_TOKEN=" + token,
                                 "HALVANE_NO_UPDATE_CHECK=1", "HALVANE_CONFIG_DIR=" + std::string(dir),
                                 "HOME=" + std::string(dir), "TERM=xterm", "TZ=UTC"};
    Measure whole = measure(env, 0, 0, seconds);
    Measure screen = measure(env, 40, 100, seconds);
    if (!whole.ok || !screen.ok) {
      std::fprintf(stderr, "halvanectl view did not draw\n");
      status = 1;
    } else {
      std::printf("view live: %s at rest, 1s interval, 40x100 terminal, %d s each\n", size.c_str(), seconds);
      std::printf("  whole frames: bytes per refresh  %10.0f\n", whole.bytesPerRefresh);
      std::printf("  screen: bytes per refresh        %10.0f (goal < 1024)\n", screen.bytesPerRefresh);
      std::printf("  screen / whole frames            %10.5f\n", screen.bytesPerRefresh / whole.bytesPerRefresh);
      std::printf("  whole frames: CPU share of a core %9.4f\n", whole.cpuShare);
      std::printf("  screen: CPU share of a core      %10.4f (goal < 0.02)\n", screen.cpuShare);
    }
  }
  rmdir(dir);
  return status;
}
