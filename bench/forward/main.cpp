// bench_forward: halvanectl port-forward against a minimal Go forwarder
// built from the same QUIC and yamux packages, both relaying through the
// Go Console peer on loopback. Prints each figure and its ratio
// (halvanectl / Go; for times and memory lower is better, for rates
// higher is better).
//
// Sizes (environment): FWD_BENCH_MB (single-stream MiB, default 256),
// FWD_BENCH_CONNS (concurrent connections, 200), FWD_BENCH_CONN_KB (KiB per
// connection, 1024), FWD_BENCH_UDP (datagrams, 20000), FWD_BENCH_TCP=1 to
// use the TLS+yamux carrier.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

size_t envSize(const char* name, size_t def) {
  const char* v = getenv(name);
  return v && *v ? size_t(std::strtoull(v, nullptr, 10)) : def;
}

struct Proc {
  pid_t pid = -1;
  std::string line;  // first line of standard output

  Proc(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("spawn " + args[0]);
    }
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (line.empty()) throw std::runtime_error(args[0] + " printed nothing");
  }
  ~Proc() {
    kill(pid, SIGINT);
    int st;
    for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    close(stdin_);
  }
  // user+system CPU seconds so far.
  double cpu() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    unsigned long long ut = 0, st = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
      if (i == 14) ut = std::stoull(field);
      if (i == 15) st = std::stoull(field);
    }
    return double(ut + st) / double(sysconf(_SC_CLK_TCK));
  }
  // Peak resident memory in MiB.
  double peakMiB() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);) {
      if (l.rfind("VmHWM:", 0) == 0) return std::stod(l.substr(6)) / 1024.0;
    }
    return 0;
  }
  int port() const { return std::atoi(line.c_str() + line.find(':') + 1); }

private:
  int stdin_ = -1;
};

int dial(int port, int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

struct Env {
  std::string console, events;
  bool tcp;
};

// One forwarder process for target, halvanectl or the Go baseline.
Proc startForward(bool ours, const Env& env, const std::string& target, bool udp) {
  if (ours) {
    std::vector<std::string> a = {HALVANECTL_BIN, "port-forward", target, "0"};
    if (udp) a.push_back("-udp");
    return Proc(a, {"HALVANE_CONSOLE=" + env.console, "HALVANE_TOKEN=test-token", "HALVANE_CONFIG_DIR=/tmp",
                    "HALVANE_NO_UPDATE_CHECK=1"});
  }
  std::vector<std::string> a = {GOCLIENT_BIN, "-console", env.console, "-token", "test-token", "-target", target};
  if (udp) a.push_back("-udp");
  if (env.tcp) a.push_back("-tcp");
  return Proc(a, {});
}

size_t countSinkEvents(const std::string& path, size_t bytes) {
  std::ifstream f(path);
  size_t n = 0;
  std::string want = "sink " + std::to_string(bytes);
  for (std::string l; std::getline(f, l);) n += l == want;
  return n;
}

struct Figures {
  double upSec = 0, downSec = 0, cpuPerGB = 0, concSec = 0, peakMiB = 0, udpRate = 0;
  size_t intact = 0;
};

Figures measure(bool ours, const Env& env, size_t bytes, size_t conns, size_t connBytes, size_t datagrams) {
  Figures f;
  std::vector<char> buf(256 * 1024, 'u');
  double cpu = 0;
  {  // upload: the sink reports what it received
    Proc p = startForward(ours, env, "bench/box/sink", false);
    size_t before = countSinkEvents(env.events, bytes);
    double c0 = p.cpu();
    auto t0 = Clock::now();
    int fd = dial(p.port(), SOCK_STREAM);
    for (size_t off = 0; off < bytes;) {
      ssize_t k = send(fd, buf.data(), std::min(buf.size(), bytes - off), MSG_NOSIGNAL);
      if (k <= 0) throw std::runtime_error("upload send failed");
      off += size_t(k);
    }
    shutdown(fd, SHUT_WR);
    while (countSinkEvents(env.events, bytes) == before) usleep(2000);
    f.upSec = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += p.cpu() - c0;
    close(fd);
  }
  {  // download: read until the source finishes
    Proc p = startForward(ours, env, "bench/box/source-" + std::to_string(bytes), false);
    double c0 = p.cpu();
    auto t0 = Clock::now();
    int fd = dial(p.port(), SOCK_STREAM);
    size_t got = 0;
    for (;;) {
      ssize_t k = recv(fd, buf.data(), buf.size(), 0);
      if (k <= 0) break;
      got += size_t(k);
    }
    f.downSec = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu += p.cpu() - c0;
    close(fd);
    if (got != bytes) throw std::runtime_error("download got " + std::to_string(got));
  }
  f.cpuPerGB = cpu / (2.0 * double(bytes) / 1e9);
  {  // many connections at once through the echo
    Proc p = startForward(ours, env, "bench/box/echo", false);
    std::atomic<size_t> intact{0};
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (size_t i = 0; i < conns; i++) {
      ts.emplace_back([&, i] {
        std::string data(connBytes, '\0');
        for (size_t j = 0; j < connBytes; j++) data[j] = char((j * 31 + i) % 251);
        int fd = dial(p.port(), SOCK_STREAM);
        std::thread w([&] {
          for (size_t off = 0; off < data.size();) {
            ssize_t k = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (k <= 0) return;
            off += size_t(k);
          }
        });
        std::string back;
        std::vector<char> rb(65536);
        while (back.size() < data.size()) {
          ssize_t k = recv(fd, rb.data(), rb.size(), 0);
          if (k <= 0) break;
          back.append(rb.data(), size_t(k));
        }
        w.join();
        close(fd);
        if (back == data) intact++;
      });
    }
    for (auto& t : ts) t.join();
    f.concSec = std::chrono::duration<double>(Clock::now() - t0).count();
    f.intact = intact;
    f.peakMiB = p.peakMiB();
  }
  {  // UDP: request/answer with a window of datagrams in flight
    Proc p = startForward(ours, env, "bench/box/echo", true);
    int fd = dial(p.port(), SOCK_DGRAM);
    timeval tv{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> d(512, 'd'), r(65536);
    const size_t window = 32;
    size_t sent = 0, received = 0, inFlight = 0;
    auto t0 = Clock::now();
    while (received < datagrams && sent < datagrams * 2) {
      while (inFlight < window && sent < datagrams * 2) {
        send(fd, d.data(), d.size(), 0);
        sent++;
        inFlight++;
      }
      if (recv(fd, r.data(), r.size(), 0) > 0) {
        received++;
        inFlight--;
      } else {
        inFlight = 0;  // the window's datagrams are lost
      }
    }
    f.udpRate = double(received) / std::chrono::duration<double>(Clock::now() - t0).count();
    close(fd);
  }
  return f;
}

}  // namespace

int main() {
  size_t mb = envSize("FWD_BENCH_MB", 256), conns = envSize("FWD_BENCH_CONNS", 200),
         connKB = envSize("FWD_BENCH_CONN_KB", 1024), datagrams = envSize("FWD_BENCH_UDP", 20000);
  Env env;
  env.tcp = envSize("FWD_BENCH_TCP", 0) != 0;
  env.events = "/tmp/bench-forward-events-" + std::to_string(getpid());
  unlink(env.events.c_str());
  std::vector<std::string> peerArgs = {CONSOLEPEER_BIN, "-events", env.events};
  if (env.tcp) peerArgs.insert(peerArgs.end(), {"-mode", "blackhole"});
  Proc peer(peerArgs, {});
  int httpPort = 0, controlPort = 0;
  std::sscanf(peer.line.c_str(), "PORT %d HTTP %d", &controlPort, &httpPort);
  env.console = "http://127.0.0.1:" + std::to_string(httpPort);

  size_t bytes = mb << 20;
  std::printf("forward bench: carrier %s, %zu MiB per direction, %zu connections x %zu KiB, %zu UDP datagrams\n",
              env.tcp ? "tls+yamux" : "quic", mb, conns, connKB, datagrams);
  Figures go = measure(false, env, bytes, conns, connKB << 10, datagrams);
  Figures us = measure(true, env, bytes, conns, connKB << 10, datagrams);
  unlink(env.events.c_str());

  auto mbps = [&](double s) { return double(bytes) / (1 << 20) / s; };
  std::printf("%-34s %12s %12s %8s\n", "", "halvanectl", "go baseline", "ratio");
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "upload MiB/s", mbps(us.upSec), mbps(go.upSec), go.upSec / us.upSec);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "download MiB/s", mbps(us.downSec), mbps(go.downSec),
              go.downSec / us.downSec);
  std::printf("%-34s %12.2f %12.2f %8.2f\n", "CPU seconds per GB (lower better)", us.cpuPerGB, go.cpuPerGB,
              us.cpuPerGB / go.cpuPerGB);
  std::printf("%-34s %12.2f %12.2f %8.2f\n", "concurrent echo seconds (lower)", us.concSec, go.concSec,
              us.concSec / go.concSec);
  std::printf("%-34s %9zu/%zu %9zu/%zu\n", "connections intact", us.intact, conns, go.intact, conns);
  std::printf("%-34s %12.1f %12.1f %8.2f\n", "peak RSS MiB (lower better)", us.peakMiB, go.peakMiB,
              us.peakMiB / go.peakMiB);
  std::printf("%-34s %12.0f %12.0f %8.2f\n", "UDP datagrams/s", us.udpRate, go.udpRate, us.udpRate / go.udpRate);
  return us.intact == conns && go.intact == conns ? 0 : 1;
}
