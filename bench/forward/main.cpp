// bench_forward: halvanectl port-forward against a minimal Go forwarder
// built from the same QUIC and yamux packages, both relaying through the
// Go Console peer on loopback, on each carrier. Prints each figure with its
// baseline from the same run and the ratio (halvanectl / baseline; for
// times, threads and memory lower is better, for rates higher is better).
//
// Rows: single-stream upload and download (MiB/s, CPU seconds per GB);
// threads and peak memory with FWD_BENCH_FEW (200) and FWD_BENCH_MANY
// (2000) concurrent echo connections; FWD_BENCH_FLOWS (4096) UDP flows;
// 200 x 2 MiB over QUIC against the same over TLS+yamux; and three pairs
// (two TCP, one UDP) on one port-forward, so one session, against three
// port-forwards of one pair each, under the same load.
//
// Sizes (environment): FWD_BENCH_MB (single-stream MiB, 256),
// FWD_BENCH_FEW_KB (KiB per connection of the few, 2048), FWD_BENCH_MANY_KB
// (64), FWD_BENCH_UDP (request/answer datagrams, 20000), FWD_BENCH_PAIR_CONNS
// (connections per TCP pair, 100), FWD_BENCH_PAIR_KB (KiB per connection,
// 256), FWD_BENCH_PAIR_FLOWS (UDP flows, 256), FWD_BENCH_CARRIER
// (quic or tcp: only that one), FWD_BENCH_RUNNER=1 to measure the runner
// alone (bench_forward_runner) in place of the whole program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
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
  std::string line;                // first line of standard output
  std::vector<std::string> lines;  // the first n lines, line among them

  Proc(std::vector<std::string> args, const std::vector<std::string>& extraEnv, size_t n = 1) {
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
    for (std::string l; lines.size() < n && poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1;) {
      if (c != '\n') {
        l += c;
        continue;
      }
      lines.push_back(std::move(l));
      l.clear();
    }
    close(out[0]);
    if (lines.size() < n || lines[0].empty()) throw std::runtime_error(args[0] + " printed too little");
    line = lines[0];
  }
  ~Proc() {
    kill(pid, SIGINT);
    int st;
    for (int i = 0; i < 200 && waitpid(pid, &st, WNOHANG) == 0; i++) usleep(10000);
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    close(stdin_);
  }
  // user+system CPU seconds so far of the process itself, all its threads
  // (and none of its children: a forwarder has none).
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
  // The local port of the ith "Forwarding host:port/..." line.
  int port(size_t i = 0) const { return std::atoi(lines[i].c_str() + lines[i].find(':') + 1); }
  int threads() const {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);) {
      if (l.rfind("Threads:", 0) == 0) return std::stoi(l.substr(8));
    }
    return 0;
  }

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
  std::string controlAddr, caFile;  // for the runner alone
};

bool runnerOnly() {
  const char* v = getenv("FWD_BENCH_RUNNER");
  return v && *v && *v != '0';
}

// The body of a GET on the peer's REST port (it answers and closes).
std::string httpGet(int port, const std::string& path) {
  int fd = dial(port, SOCK_STREAM);
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string resp;
  char b[4096];
  for (ssize_t k; (k = recv(fd, b, sizeof b, 0)) > 0;) resp.append(b, size_t(k));
  close(fd);
  size_t at = resp.find("\r\n\r\n");
  return at == std::string::npos ? "" : resp.substr(at + 4);
}

// One forwarder process for target, halvanectl or the Go baseline.
Proc startForward(bool ours, const Env& env, const std::string& target, bool udp) {
  if (ours && runnerOnly()) {
    std::vector<std::string> a = {RUNNER_BIN, env.controlAddr, env.caFile, "test-token", target};
    if (udp) a.push_back("-udp");
    return Proc(a, {});
  }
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

// Samples a process's thread count until stopped; keeps the highest.
class ThreadSampler {
public:
  explicit ThreadSampler(const Proc& p) : t_([this, &p] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), p.threads());
      usleep(20000);
    }
  }) {}
  int stop() {
    stop_ = true;
    t_.join();
    return peak_;
  }

private:
  std::atomic<bool> stop_{false};
  std::atomic<int> peak_{0};
  std::thread t_;
};

struct Transfer {
  double upSec = 0, downSec = 0, upCPU = 0, downCPU = 0;
};

Transfer transfer(bool ours, const Env& env, size_t bytes) {
  Transfer f;
  std::vector<char> buf(256 * 1024, 'u');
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
    f.upCPU = p.cpu() - c0;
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
    f.downCPU = p.cpu() - c0;
    close(fd);
    if (got != bytes) throw std::runtime_error("download got " + std::to_string(got));
  }
  return f;
}

struct Load {
  double sec = 0, peakMiB = 0;
  int threads = 0;
  size_t intact = 0, total = 0;
};

// conns echo connections to port open at once, each sending connBytes and
// reading them back, driven by one thread with epoll so the client itself
// stays small at any count. atHeight runs once all are done and still open:
// the load at its height. How many came back intact.
size_t echoConns(int port, size_t conns, size_t connBytes, const std::function<void()>& atHeight) {
  struct Conn {
    int fd = -1;
    size_t sent = 0, got = 0;
    bool ok = true, done = false;
  };
  std::vector<Conn> cs(conns);
  std::vector<char> data(connBytes);
  for (size_t j = 0; j < connBytes; j++) data[j] = char((j * 31) % 251);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  for (size_t i = 0; i < conns; i++) {
    cs[i].fd = dial(port, SOCK_STREAM);
    fcntl(cs[i].fd, F_SETFL, O_NONBLOCK);
    epoll_event ev{EPOLLIN | EPOLLOUT, {}};
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, cs[i].fd, &ev);
  }
  size_t left = conns;
  std::vector<char> rb(65536);
  std::vector<epoll_event> evs(256);
  auto deadline = Clock::now() + std::chrono::minutes(5);
  while (left > 0 && Clock::now() < deadline) {
    int n = epoll_wait(ep, evs.data(), int(evs.size()), 1000);
    for (int k = 0; k < n; k++) {
      Conn& c = cs[evs[size_t(k)].data.u64];
      if (c.done) continue;
      if (c.sent < connBytes) {
        ssize_t w = send(c.fd, data.data() + c.sent, connBytes - c.sent, MSG_NOSIGNAL);
        if (w > 0) c.sent += size_t(w);
        if (c.sent == connBytes) {
          epoll_event ev{EPOLLIN, {}};
          ev.data.u64 = evs[size_t(k)].data.u64;
          epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      for (;;) {
        ssize_t g = recv(c.fd, rb.data(), rb.size(), 0);
        if (g <= 0) {
          if (g == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            c.ok = false;
            c.done = true;
            left--;
          }
          break;
        }
        for (ssize_t j = 0; j < g && c.ok; j++) c.ok = rb[size_t(j)] == data[c.got + size_t(j)];
        c.got += size_t(g);
        if (c.got >= connBytes) {
          c.done = true;
          left--;
          break;
        }
      }
    }
  }
  atHeight();
  size_t intact = 0;
  for (Conn& c : cs) {
    intact += c.ok && c.got == connBytes;
    close(c.fd);
  }
  close(ep);
  return intact;
}

Load concurrent(bool ours, const Env& env, size_t conns, size_t connBytes) {
  Load r;
  r.total = conns;
  Proc p = startForward(ours, env, "bench/box/echo", false);
  ThreadSampler threads(p);
  auto t0 = Clock::now();
  r.intact = echoConns(p.port(), conns, connBytes, [&] {
    r.sec = std::chrono::duration<double>(Clock::now() - t0).count();
    r.threads = std::max(threads.stop(), p.threads());
    r.peakMiB = p.peakMiB();
  });
  return r;
}

// flows local UDP peers of port at once, each with one datagram echoed back
// (sent again while unanswered), all kept open until atHeight has run. How
// many were answered.
size_t udpAnswers(int port, size_t flows, const std::function<void()>& atHeight) {
  std::vector<int> fds(flows);
  std::vector<bool> answered(flows);
  size_t n = 0;
  int ep = epoll_create1(EPOLL_CLOEXEC);
  char d[64] = "flow";
  for (size_t i = 0; i < flows; i++) {
    fds[i] = dial(port, SOCK_DGRAM);
    fcntl(fds[i], F_SETFL, O_NONBLOCK);
    epoll_event ev{EPOLLIN, {}};
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
    send(fds[i], d, sizeof d, 0);
  }
  std::vector<epoll_event> evs(256);
  for (int round = 0; round < 20 && n < flows; round++) {
    auto until = Clock::now() + std::chrono::seconds(1);
    while (n < flows && Clock::now() < until) {
      int k = epoll_wait(ep, evs.data(), int(evs.size()), 100);
      for (int e = 0; e < k; e++) {
        size_t i = evs[size_t(e)].data.u64;
        char b[128];
        while (recv(fds[i], b, sizeof b, 0) > 0) {
          if (!answered[i]) n++;
          answered[i] = true;
        }
      }
    }
    for (size_t i = 0; i < flows; i++) {
      if (!answered[i]) send(fds[i], d, sizeof d, 0);
    }
  }
  atHeight();
  for (int fd : fds) close(fd);
  close(ep);
  return n;
}

Load udpFlows(bool ours, const Env& env, size_t flows) {
  Load r;
  r.total = flows;
  Proc p = startForward(ours, env, "bench/box/echo", true);
  ThreadSampler threads(p);
  auto t0 = Clock::now();
  r.intact = udpAnswers(p.port(), flows, [&] {
    r.sec = std::chrono::duration<double>(Clock::now() - t0).count();
    r.threads = std::max(threads.stop(), p.threads());
    r.peakMiB = p.peakMiB();
  });
  return r;
}

// Three pairs (two TCP echoes, one UDP echo) on one halvanectl, so on one
// session, or on three, one pair each; every pair under its load at once.
// Threads and peak memory are the processes' sums.
Load threePairs(bool oneSession, const Env& env, size_t conns, size_t connBytes, size_t flows) {
  const std::vector<std::pair<std::string, bool>> pairs = {
      {"bench/box/echo", false}, {"bench/box/echo", false}, {"bench/box/echo", true}};
  std::vector<std::unique_ptr<Proc>> procs;
  std::vector<int> ports;
  auto start = [&](const std::vector<std::pair<std::string, bool>>& some) {
    std::vector<std::string> a;
    std::vector<std::string> e;
    if (runnerOnly()) {
      a = {RUNNER_BIN, env.controlAddr, env.caFile, "test-token"};
      for (const auto& [target, udp] : some) {
        a.push_back(target);
        if (udp) a.push_back("-udp");
      }
    } else {
      a = {HALVANECTL_BIN, "port-forward"};
      for (const auto& [target, udp] : some) a.insert(a.end(), {target, udp ? "0/udp" : "0"});
      e = {"HALVANE_CONSOLE=" + env.console, "HALVANE_TOKEN=test-token", "HALVANE_CONFIG_DIR=/tmp",
           "HALVANE_NO_UPDATE_CHECK=1"};
    }
    // Several pairs print a line each and a summary.
    procs.push_back(std::make_unique<Proc>(a, e, some.size() == 1 ? 1 : some.size() + 1));
    for (size_t i = 0; i < some.size(); i++) ports.push_back(procs.back()->port(i));
  };
  if (oneSession) {
    start(pairs);
  } else {
    for (const auto& p : pairs) start({p});
  }
  std::vector<std::unique_ptr<ThreadSampler>> samplers;
  for (auto& p : procs) samplers.push_back(std::make_unique<ThreadSampler>(*p));

  Load r;
  r.total = 2 * conns + flows;
  // Each load holds its connections until all three are at their height.
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 3;
  auto atHeight = [&] {
    std::unique_lock lk(mu);
    if (--waiting == 0) {
      for (size_t i = 0; i < procs.size(); i++) {
        r.threads += std::max(samplers[i]->stop(), procs[i]->threads());
        r.peakMiB += procs[i]->peakMiB();
      }
      cv.notify_all();
    }
    cv.wait(lk, [&] { return waiting == 0; });
  };
  std::atomic<size_t> intact{0};
  auto t0 = Clock::now();
  std::thread tcp[2];
  for (int i = 0; i < 2; i++) {
    tcp[i] = std::thread([&, i] { intact += echoConns(ports[size_t(i)], conns, connBytes, atHeight); });
  }
  intact += udpAnswers(ports[2], flows, atHeight);
  for (auto& t : tcp) t.join();
  r.sec = std::chrono::duration<double>(Clock::now() - t0).count();
  r.intact = intact;
  return r;
}

double udpRate(bool ours, const Env& env, size_t datagrams) {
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
  close(fd);
  return double(received) / std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Peer {
  Env env;
  std::unique_ptr<Proc> proc;
  explicit Peer(bool tcp) {
    env.tcp = tcp;
    env.events = "/tmp/bench-forward-events-" + std::to_string(getpid()) + (tcp ? "-tcp" : "-quic");
    unlink(env.events.c_str());
    std::vector<std::string> args = {CONSOLEPEER_BIN, "-events", env.events};
    if (tcp) args.insert(args.end(), {"-mode", "blackhole"});
    proc = std::make_unique<Proc>(args, std::vector<std::string>{});
    int httpPort = 0, controlPort = 0;
    std::sscanf(proc->line.c_str(), "PORT %d HTTP %d", &controlPort, &httpPort);
    env.console = "http://127.0.0.1:" + std::to_string(httpPort);
    env.controlAddr = "127.0.0.1:" + std::to_string(controlPort);
    env.caFile = env.events + ".ca.pem";
    std::ofstream(env.caFile) << httpGet(httpPort, "/api/v1/ca");
  }
  ~Peer() {
    unlink(env.events.c_str());
    unlink(env.caFile.c_str());
  }
};

void row(const std::string& what, double us, double base, int prec = 1) {
  std::printf("  %-60s %12.*f %12.*f %8.2f\n", what.c_str(), prec, us, prec, base, base != 0 ? us / base : 0.0);
}

bool allIntact = true;
void intact(const std::string& what, const Load& us, const Load& base) {
  std::printf("  %-60s %7zu/%-4zu %7zu/%-4zu\n", what.c_str(), us.intact, us.total, base.intact, base.total);
  allIntact = allIntact && us.intact == us.total && base.intact == base.total;
}

}  // namespace

int main() {
  size_t mb = envSize("FWD_BENCH_MB", 256), few = envSize("FWD_BENCH_FEW", 200), many = envSize("FWD_BENCH_MANY", 2000),
         fewKB = envSize("FWD_BENCH_FEW_KB", 2048), manyKB = envSize("FWD_BENCH_MANY_KB", 64),
         flows = envSize("FWD_BENCH_FLOWS", 4096), datagrams = envSize("FWD_BENCH_UDP", 20000),
         pairConns = envSize("FWD_BENCH_PAIR_CONNS", 100), pairKB = envSize("FWD_BENCH_PAIR_KB", 256),
         pairFlows = envSize("FWD_BENCH_PAIR_FLOWS", 256);
  const char* only = getenv("FWD_BENCH_CARRIER");
  // Thousands of connections need as many descriptors on both ends.
  rlimit nofile{};
  getrlimit(RLIMIT_NOFILE, &nofile);
  nofile.rlim_cur = nofile.rlim_max;
  setrlimit(RLIMIT_NOFILE, &nofile);

  size_t bytes = mb << 20;
  std::printf("forward bench: %zu MiB per direction; %zu x %zu KiB and %zu x %zu KiB echo connections; %zu UDP flows\n",
              mb, few, fewKB, many, manyKB, flows);
  std::printf("  %-60s %12s %12s %8s\n", "", "halvanectl", "baseline", "ratio");
  // FWD_BENCH_ONLY=pairs: only the rows of three pairs on one session.
  const char* rows = getenv("FWD_BENCH_ONLY");
  const bool pairsOnly = rows && std::string(rows) == "pairs";
  Load fewByCarrier[2];
  for (bool tcp : {false, true}) {
    if (only && *only && std::string(only) != (tcp ? "tcp" : "quic")) continue;
    Peer peer(tcp);
    if (!pairsOnly) {
      std::printf("%s (baseline: the minimal Go client)\n", tcp ? "TLS+yamux" : "QUIC");
      Transfer go = transfer(false, peer.env, bytes), us = transfer(true, peer.env, bytes);
      auto mbps = [&](double s) { return double(bytes) / (1 << 20) / s; };
      auto perGB = [&](double cpu) { return cpu / (double(bytes) / 1e9); };
      // The goals of the TLS+yamux carrier, as ratios to the Go client.
      auto goal = [&](const char* what, const char* g) { return std::string(what) + (tcp ? g : ""); };
      row(goal("upload MiB/s (higher better)", ", goal >= 1.0"), mbps(us.upSec), mbps(go.upSec));
      row(goal("download MiB/s (higher better)", ", goal >= 1.0"), mbps(us.downSec), mbps(go.downSec));
      row(goal("upload CPU seconds per GB", " (goal <= 0.5)"), perGB(us.upCPU), perGB(go.upCPU), 2);
      row(goal("download CPU seconds per GB", " (goal <= 1.0)"), perGB(us.downCPU), perGB(go.downCPU), 2);
      for (size_t n : {few, many}) {
        size_t kb = n == few ? fewKB : manyKB;
        Load gl = concurrent(false, peer.env, n, kb << 10), ul = concurrent(true, peer.env, n, kb << 10);
        std::string tag = std::to_string(n) + " connections x " + std::to_string(kb) + " KiB: ";
        row(tag + "threads (goal: a small constant)", ul.threads, gl.threads, 0);
        row(tag + "peak RSS MiB", ul.peakMiB, gl.peakMiB);
        row(tag + "seconds", ul.sec, gl.sec, 2);
        intact(tag + "intact", ul, gl);
        if (n == few) fewByCarrier[tcp] = ul;
      }
      Load gu = udpFlows(false, peer.env, flows), uu = udpFlows(true, peer.env, flows);
      std::string tag = std::to_string(flows) + " UDP flows: ";
      row(tag + "threads (goal: a small constant)", uu.threads, gu.threads, 0);
      row(tag + "peak RSS MiB (goal: under 64 MB)", uu.peakMiB, gu.peakMiB);
      intact(tag + "answered", uu, gu);
      row("UDP datagrams/s (higher better)", udpRate(true, peer.env, datagrams), udpRate(false, peer.env, datagrams),
          0);
    }

    std::printf("halvanectl, 3 pairs on one session (baseline: 3 processes, one pair each), %s\n",
                tcp ? "TLS+yamux" : "QUIC");
    Load sep = threePairs(false, peer.env, pairConns, pairKB << 10, pairFlows),
         one = threePairs(true, peer.env, pairConns, pairKB << 10, pairFlows);
    std::string ptag = "2 x " + std::to_string(pairConns) + " connections x " + std::to_string(pairKB) + " KiB + " +
                       std::to_string(pairFlows) + " UDP flows: ";
    row(ptag + "threads", one.threads, sep.threads, 0);
    row(ptag + "peak RSS MiB", one.peakMiB, sep.peakMiB);
    row(ptag + "seconds", one.sec, sep.sec, 2);
    intact(ptag + "intact", one, sep);
  }
  if (fewByCarrier[0].total && fewByCarrier[1].total) {
    std::printf("halvanectl %zu x %zu KiB, QUIC (baseline: TLS+yamux)\n", few, fewKB);
    row("seconds (goal: ratio at most 2)", fewByCarrier[0].sec, fewByCarrier[1].sec, 2);
    row("peak RSS MiB (goal: ratio at most 2)", fewByCarrier[0].peakMiB, fewByCarrier[1].peakMiB);
  }
  return allIntact ? 0 : 1;
}
