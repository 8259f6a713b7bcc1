// `halvanectl port-forward` against the Go Console peer: TCP and UDP
// relays over QUIC and over the TCP fallback, the greeting and heartbeats,
// and every way a session can fail with what the user then reads; several
// pairs on one session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/inventory.h"
#include "forward/run.h"
#include "kvlog/logger.h"
#include "procs.h"
#include "testkit/runner.h"
#include "testkit/wait.h"

using namespace std::chrono_literals;
using fwdtest::Console;
using fwdtest::Forward;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

namespace {

constexpr const char* kToken = "test-token";

std::vector<std::string> envFor(const testkit::Sandbox& box, const Console& console, const char* token = kToken) {
  std::vector<std::string> env = box.baseEnv();
  env.push_back("HALVANE_CONSOLE=" + console.url());
  env.push_back(std::string("HALVANE_TOKEN=") + token);
  return env;
}

testkit::RunResult runOnce(const testkit::Sandbox& box, const Console& console, std::vector<std::string> args,
                           const char* token = kToken) {
  testkit::RunOptions o;
  o.args = {"port-forward"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = {{"HALVANE_CONSOLE", console.url()}, {"HALVANE_TOKEN", token}};
  o.timeout = 40s;
  return box.run(HALVANECTL_BIN, o);
}

int dialLocal(int port, int type) {
  int fd = socket(AF_INET, type, 0);
  timeval tv{10, 0};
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

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 7 + size_t(seed)) % 253);
  return s;
}

// Writes data on a thread of its own while reading the echo, so neither
// direction's window can stall the other; returns what came back.
std::string echoThrough(int fd, const std::string& data) {
  std::thread w([&] {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t k = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (k <= 0) return;
      off += size_t(k);
    }
  });
  std::string got;
  char buf[65536];
  while (got.size() < data.size()) {
    ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    got.append(buf, size_t(k));
  }
  w.join();
  return got;
}

// What a read on fd shows once the far side is gone: 0 for an orderly end,
// -1 for an error (reset or the receive timeout).
ssize_t readEnd(int fd) {
  char c;
  return recv(fd, &c, 1, 0);
}

// Reads fd to its end, checking the Console peer's byte pattern; how it
// ended: 0 orderly, otherwise the errno of the failed read.
struct Drained {
  size_t bytes = 0;
  int err = 0;
  bool intact = true;
};
Drained drain(int fd) {
  Drained d;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t k = recv(fd, buf.data(), buf.size(), 0);
    if (k == 0) return d;
    if (k < 0) {
      d.err = errno;
      return d;
    }
    for (ssize_t i = 0; i < k && d.intact; i++) d.intact = (unsigned char)buf[size_t(i)] == (d.bytes + size_t(i)) % 251;
    d.bytes += size_t(k);
  }
}

struct Carrier {
  const char* name;
  std::vector<std::string> flags;
};
const Carrier kCarriers[] = {{"quic", {}}, {"tcp", {"-mode", "blackhole"}}};

TEST(PortForward, TCPRelaysOverBothCarriers) {
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Console console(carrier.flags);
    testkit::Sandbox box;
    Forward fw(envFor(box, console), {"team/db1/echo", "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    EXPECT_THAT(fw.line(), MatchesRegex("Forwarding 127\\.0\\.0\\.1:[0-9]+/tcp -> team/db1/echo \\(session "
                                        "ctl-.{1,16}-[0-9a-f]{6}, ctrl-c to stop\\)"));
    EXPECT_TRUE(console.waitEvent(std::string("hello carrier=") + carrier.name));
    // The greeting's keys, in order; the session name as printed.
    std::string session = fw.line().substr(fw.line().find("(session ") + 9);
    session = session.substr(0, session.find(','));
    EXPECT_THAT(console.events(), HasSubstr("payload={\"token\":\"test-token\",\"daemon\":\"" + session +
                                            "\",\"kind\":\"ctl\",\"proto_min\":0,\"proto_max\":0}"));

    // Three connections at once, each with its own stream and header.
    std::vector<int> fds;
    for (int i = 0; i < 3; i++) fds.push_back(dialLocal(fw.port(), SOCK_STREAM));
    std::vector<std::string> sent, got(3);
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; i++) sent.push_back(pattern(size_t(1) << 20, i));
    for (int i = 0; i < 3; i++) ts.emplace_back([&, i] { got[size_t(i)] = echoThrough(fds[size_t(i)], sent[size_t(i)]); });
    for (auto& t : ts) t.join();
    for (int i = 0; i < 3; i++) EXPECT_TRUE(got[size_t(i)] == sent[size_t(i)]) << "connection " << i;
    EXPECT_TRUE(console.waitEvent("open team/db1/echo"));

    // Ctrl-c with the connections still open: they are dropped and the
    // command ends without error.
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
    for (int fd : fds) {
      EXPECT_LE(readEnd(fd), 0);
      close(fd);
    }
    EXPECT_EQ(fw.err(), "");
  }
}

TEST(PortForward, UDPRelaysOverBothCarriersInEveryArgumentOrder) {
  struct Case {
    const Carrier* carrier;
    std::vector<std::string> args;  // P stands for the port
  } cases[] = {
      {&kCarriers[0], {"-udp", "T", "P"}},
      {&kCarriers[0], {"T", "P", "-udp"}},
      {&kCarriers[1], {"T", "-udp", "P"}},
      {&kCarriers[0], {"T", "-listen", "127.0.0.1:P", "-udp", "9"}},
  };
  for (const Case& k : cases) {
    Console console(k.carrier->flags);
    testkit::Sandbox box;
    int port = fwdtest::freePort(true);
    std::vector<std::string> args;
    for (std::string a : k.args) {
      if (a == "T") a = "team/dns/echo";
      if (size_t p = a.find('P'); p != std::string::npos) a.replace(p, 1, std::to_string(port));
      args.push_back(a);
    }
    SCOPED_TRACE(testing::PrintToString(args));
    Forward fw(envFor(box, console), args);
    ASSERT_TRUE(fw.ready()) << fw.err();
    EXPECT_EQ(fw.line().substr(0, fw.line().find(" (")),
              "Forwarding 127.0.0.1:" + std::to_string(port) + "/udp -> team/dns/echo");

    // Two local peers, each its own flow; datagram boundaries survive,
    // empty datagrams and the largest the stream frame holds included.
    int a = dialLocal(port, SOCK_DGRAM), b = dialLocal(port, SOCK_DGRAM);
    for (size_t n : {size_t(5), size_t(0), size_t(1200), size_t(60000)}) {
      for (int fd : {a, b}) {
        std::string d = pattern(n, fd);
        ASSERT_EQ(send(fd, d.data(), d.size(), 0), ssize_t(n));
        std::string back(65536, '\0');
        ssize_t got = recv(fd, back.data(), back.size(), 0);
        ASSERT_EQ(got, ssize_t(n)) << "size " << n;
        back.resize(size_t(got));
        EXPECT_TRUE(back == d);
      }
    }
    close(a);
    close(b);
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
    std::string ev = console.events();
    size_t opens = 0;
    for (size_t p = ev.find("open team/dns/echo"); p != std::string::npos; p = ev.find("open team/dns/echo", p + 1)) {
      opens++;
    }
    EXPECT_EQ(opens, 2u);
  }
}

TEST(PortForward, HeartbeatsFlowBothWaysAndOddMessagesAreIgnored) {
  // Heartbeats every second; the peer also sends its own, plus a
  // snapshot_ok and a type the client does not know.
  Console console({"-heartbeat", "1"});
  testkit::Sandbox box;
  auto start = std::chrono::steady_clock::now();
  Forward fw(envFor(box, console), {"team/db1/echo", "0"});
  ASSERT_TRUE(fw.ready()) << fw.err();
  EXPECT_TRUE(console.waitEvents("heartbeat", 2, 30s)) << console.events();
  EXPECT_TRUE(console.waitEvents("heartbeat_ok", 2, 30s)) << console.events();
  EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // One a second, never more, however slowly the machine ran.
  EXPECT_LE(console.countEvents("heartbeat"), size_t(seconds.count()) + 1) << console.events();
  // The unknown type is logged at debug level only: nothing shows.
  EXPECT_EQ(fw.err(), "");
}

TEST(PortForward, RefusedTargetEndsTheLocalConnectionOnly) {
  for (const char* app : {"refuse", "reset"}) {
    SCOPED_TRACE(app);
    Console console;
    testkit::Sandbox box;
    Forward fw(envFor(box, console), {std::string("team/db1/") + app, "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    for (int i = 0; i < 2; i++) {
      int fd = dialLocal(fw.port(), SOCK_STREAM);
      send(fd, "x", 1, MSG_NOSIGNAL);
      EXPECT_LE(readEnd(fd), 0);
      close(fd);
    }
    // The session lives on.
    EXPECT_EQ(fw.wait(300ms), -1);
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  }
}

TEST(PortForward, SessionEndsWithTheConsolesAnswerOrSilence) {
  struct Case {
    std::vector<std::string> flags;
    const char* token;
    bool forwarded;    // the "Forwarding" line was printed first
    std::string err;   // standard error starts with this
  } cases[] = {
      {{"-mode", "refuse"}, kToken, false, "halvanectl: console rejected session: forbidden: sessions are closed for maintenance\n"},
      {{}, "wrong-token", false, "halvanectl: console rejected session: unauthorized: invalid token\n"},
      {{"-mode", "badreply"}, kToken, false, "halvanectl: unexpected reply hello_ok to hello\n"},
      {{"-mode", "noreply"}, kToken, false, "halvanectl: hello reply: "},
      {{"-mode", "stall", "-heartbeat", "1"}, kToken, true, "halvanectl: control stream: "},
      {{"-mode", "drop"}, kToken, true, "halvanectl: control stream: "},
      {{"-mode", "wrongname"}, kToken, false, "halvanectl: mux: quic: mux: quic dial 127.0.0.1:"},
      {{"-mode", "tls12"}, kToken, false, "halvanectl: mux: quic: mux: quic dial 127.0.0.1:"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.flags) + " token " + k.token);
    Console console(k.flags);
    testkit::Sandbox box;
    auto start = std::chrono::steady_clock::now();
    auto r = runOnce(box, console, {"team/db1/echo", "0"}, k.token);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, StartsWith(k.err));
    EXPECT_EQ(r.out.rfind("Forwarding 127.0.0.1:", 0) == 0, k.forwarded) << r.out;
    if (k.flags.size() > 1 && k.flags[1] == "stall") {
      // Three one-second intervals of silence.
      EXPECT_THAT(r.err, HasSubstr("i/o timeout"));
      EXPECT_GE(took, 3s);
      EXPECT_LT(took, 25s);  // not the run's own 40 s limit
    }
    if (k.flags.size() > 1 && k.flags[1] == "noreply") {
      EXPECT_THAT(r.err, HasSubstr("i/o timeout"));
      EXPECT_GE(took, 10s);
    }
    if (k.flags.size() > 1 && (k.flags[1] == "wrongname" || k.flags[1] == "tls12")) {
      EXPECT_THAT(r.err, HasSubstr("; tcp fallback: mux: tls handshake with 127.0.0.1:" +
                                   std::to_string(console.controlPort()) + ": "));
    }
  }
}

TEST(PortForward, LocalPortInUseFailsAfterTheGreeting) {
  Console console;
  testkit::Sandbox box;
  int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  socklen_t len = sizeof a;
  getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len);
  std::string port = std::to_string(ntohs(a.sin_port));

  auto r = runOnce(box, console, {"team/db1/echo", port});
  close(busy);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("halvanectl: listen tcp 127.0.0.1:" + port + ": "));
  EXPECT_THAT(r.err, HasSubstr("address already in use"));
  EXPECT_TRUE(console.waitEvent("hello carrier=quic"));
}

TEST(PortForward, FastDownloadsOnSeveralConnectionsOverTLS) {
  // The Console pushes at full speed on three streams at once; the session
  // must keep every window right and deliver every byte.
  Console console({"-mode", "blackhole"});
  testkit::Sandbox box;
  constexpr size_t kBytes = size_t(64) << 20;
  Forward fw(envFor(box, console), {"team/db1/source-" + std::to_string(kBytes), "0"});
  ASSERT_TRUE(fw.ready()) << fw.err();
  std::vector<Drained> got(3);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < got.size(); i++) {
    ts.emplace_back([&, i] {
      int fd = dialLocal(fw.port(), SOCK_STREAM);
      got[i] = drain(fd);
      close(fd);
    });
  }
  for (auto& t : ts) t.join();
  for (const Drained& d : got) {
    EXPECT_EQ(d.bytes, kBytes);
    EXPECT_EQ(d.err, 0);
    EXPECT_TRUE(d.intact);
  }
  EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  EXPECT_EQ(fw.err(), "");
}

TEST(PortForward, ManyConnectionsEchoAtOnce) {
  // Uploads fill the session's send queue while downloads need window
  // updates through it: every connection must still finish.
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Console console(carrier.flags);
    testkit::Sandbox box;
    Forward fw(envFor(box, console), {"team/db1/echo", "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    constexpr int kConns = 40;
    std::vector<std::string> got(kConns);
    std::vector<std::thread> ts;
    for (int i = 0; i < kConns; i++) {
      ts.emplace_back([&, i] {
        int fd = dialLocal(fw.port(), SOCK_STREAM);
        got[size_t(i)] = echoThrough(fd, pattern(size_t(1) << 20, i));
        close(fd);
      });
    }
    for (auto& t : ts) t.join();
    for (int i = 0; i < kConns; i++) EXPECT_TRUE(got[size_t(i)] == pattern(size_t(1) << 20, i)) << "connection " << i;
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  }
}

TEST(PortForward, LostSessionResetsTheLocalConnections) {
  // The Console sends part of a download and then drops the whole session:
  // the local client must see a failure, never an orderly end that would
  // pass the cut-off download for a complete one.
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Console console(carrier.flags);
    testkit::Sandbox box;
    Forward fw(envFor(box, console), {"team/db1/cut-1048576", "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    int fd = dialLocal(fw.port(), SOCK_STREAM);
    Drained d = drain(fd);
    close(fd);
    EXPECT_EQ(d.err, ECONNRESET) << "read " << d.bytes << " bytes";
    EXPECT_LE(d.bytes, size_t(1) << 20);
    EXPECT_TRUE(d.intact);
    EXPECT_EQ(fw.wait(20s), 1);
    EXPECT_THAT(fw.err(), HasSubstr("halvanectl: control stream: "));
  }
}

TEST(PortForward, ResetStreamResetsItsConnectionAndIsLogged) {
  // The Console aborts one data stream (QUIC can say so); the session
  // lives on, the local client reads a reset, the log says why.
  Console console;
  testkit::Sandbox box;
  Forward fw(envFor(box, console), {"team/db1/reset", "0"});
  ASSERT_TRUE(fw.ready()) << fw.err();
  int fd = dialLocal(fw.port(), SOCK_STREAM);
  Drained d = drain(fd);
  close(fd);
  EXPECT_EQ(d.err, ECONNRESET);
  EXPECT_EQ(fw.wait(300ms), -1);
  EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  EXPECT_THAT(fw.err(), HasSubstr("level=WARN msg=\"relay failed\""));
  EXPECT_THAT(fw.err(), HasSubstr("reset by peer"));
}

TEST(PortForward, HalfClosingClientGetsTheWholeAnswer) {
  // Send the request, end the sending side, wait for the answer: as
  // nc -N, ssh and batch clients do. Only our direction ends.
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Console console(carrier.flags);
    testkit::Sandbox box;
    Forward fw(envFor(box, console), {"team/db1/echo", "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    int fd = dialLocal(fw.port(), SOCK_STREAM);
    std::string data = pattern(size_t(8) << 20, 5);
    std::thread w([&] {
      for (size_t off = 0; off < data.size();) {
        ssize_t k = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (k <= 0) break;
        off += size_t(k);
      }
      shutdown(fd, SHUT_WR);
    });
    std::string got;
    char buf[65536];
    ssize_t k;
    while ((k = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(k));
    w.join();
    EXPECT_EQ(k, 0) << "the answer ended with an error";
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    close(fd);
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  }
}

TEST(PortForward, LocalPortsOutsideTheirRangeFailBeforeAnyDial) {
  Console console;
  testkit::Sandbox box;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"team/db1/echo", "70000"}, "listen tcp 127.0.0.1:70000: address 70000: invalid port"},
      {{"team/db1/echo", "65536", "-udp"}, "listen udp 127.0.0.1:65536: address 65536: invalid port"},
      {{"team/db1/echo", "-listen", "127.0.0.1:99999"}, "listen tcp 127.0.0.1:99999: address 99999: invalid port"},
      {{"team/db1/echo", " 80"}, "listen tcp 127.0.0.1: 80: address  80: invalid port"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.args));
    auto r = runOnce(box, console, k.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "halvanectl: " + k.err + "\n");
    EXPECT_EQ(r.out, "");
  }
  // No session was ever dialed.
  EXPECT_EQ(console.events(), "");
}

TEST(PortForward, ConsoleWithoutAControlPortIsNamedAsSuch) {
  Console console({"-mode", "nocontrolport"});
  testkit::Sandbox box;
  auto r = runOnce(box, console, {"team/db1/echo", "0"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "halvanectl: fetch console info: the Console did not say which control port the tunnel uses (its info "
            "record has no control_port): it is too old for port-forward or misconfigured; ask its operator\n");
}

TEST(PortForward, PlainHTTPConsoleOffLoopbackIsWarnedAboutOnce) {
  // 0.0.0.0 reaches this machine's peer but is no loopback address.
  Console console;
  testkit::Sandbox box;
  std::vector<std::string> env = box.baseEnv();
  env.push_back("HALVANE_CONSOLE=http://0.0.0.0:" + std::to_string(console.httpPort()));
  env.push_back(std::string("HALVANE_TOKEN=") + kToken);
  Forward fw(env, {"team/db1/echo", "0"});
  ASSERT_TRUE(fw.ready()) << fw.err();
  EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  EXPECT_EQ(fw.err(), "warning: the Console at 0.0.0.0:" + std::to_string(console.httpPort()) +
                          " is plain http: anyone on the path can read your API token and impersonate the Console's "
                          "control port; use an https Console address\n");
}

// Echoes a short message through the forward, trying again while the
// session comes and goes; true once one came back whole.
bool echoesWithin(int port, int attempts) {
  for (int i = 0; i < attempts; i++) {
    int fd = dialLocal(port, SOCK_STREAM);
    if (fd < 0) return false;  // the local port itself must stay
    std::string back = echoThrough(fd, "ping");
    close(fd);
    if (back == "ping") return true;
  }
  return false;
}

// How many of a process's sockets are connections taken on a local port
// (its listener aside): the relays it still serves there.
int servedSockets(pid_t pid, int port) {
  std::set<std::string> inodes;
  for (int fd : fwdtest::fdsOf(pid)) {
    char link[64] = {};
    std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    if (readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link).rfind("socket:[", 0) == 0) {
      inodes.insert(std::string(link + 8, strlen(link) - 9));
    }
  }
  int n = 0;
  std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the header
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    int localPort = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    n += localPort == port && state != "0A" && inodes.count(inode);  // 0A: listening
  }
  return n;
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) n++;
  return n;
}

TEST(PortForward, StartsWithItsDescriptorLimitRaisedToTheHardOne) {
  rlimit ours{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &ours), 0);
  if (ours.rlim_max == RLIM_INFINITY || ours.rlim_max <= 256) GTEST_SKIP() << "no hard limit above 256 to raise to";
  Console console;
  testkit::Sandbox box;
  Forward fw(envFor(box, console), {"team/db1/echo", "0"}, "256:" + std::to_string(ours.rlim_max));
  ASSERT_TRUE(fw.ready()) << fw.err();
  rlimit got{};
  ASSERT_EQ(prlimit(fw.pid(), RLIMIT_NOFILE, nullptr, &got), 0);
  EXPECT_EQ(got.rlim_cur, ours.rlim_max);
  EXPECT_EQ(fw.interrupt(), 0) << fw.err();
}

// Out of descriptors with a connection arriving (none left, or one where
// a served connection needs two): the port stays, the connections wait,
// one line tells of it, and they are served once descriptors are back,
// with nothing left behind.
TEST(PortForward, AtTheDescriptorLimitTheLocalPortStaysAndServesAgain) {
  for (int spare : {0, 1}) {
    SCOPED_TRACE(spare == 0 ? "no descriptor left" : "one descriptor left");
    Console console;
    testkit::Sandbox box;
    Forward fw(envFor(box, console), {"team/db1/echo", "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    const int port = fw.port();
    // One relay first, so that whatever is made once exists (the listener
    // then keeps a waiter ready for its next connection), and its end.
    ASSERT_TRUE(echoesWithin(port, 1)) << fw.err();
    ASSERT_TRUE(testkit::waitUntil([&] { return servedSockets(fw.pid(), port) == 0; }, 20s));
    std::vector<int> held = fwdtest::fdsOf(fw.pid());
    ASSERT_FALSE(held.empty());
    // New descriptors get the lowest free numbers below the limit: a limit
    // at the (spare+1)-th free number leaves exactly `spare` of them.
    int limit = 0;
    for (int freeSeen = 0;; limit++) {
      if (std::find(held.begin(), held.end(), limit) != held.end()) continue;
      if (freeSeen++ == spare) break;
    }
    rlimit lim{};
    ASSERT_EQ(prlimit(fw.pid(), RLIMIT_NOFILE, nullptr, &lim), 0);
    const rlim_t full = lim.rlim_cur;
    lim.rlim_cur = rlim_t(limit);
    ASSERT_EQ(prlimit(fw.pid(), RLIMIT_NOFILE, &lim, nullptr), 0);

    int first = dialLocal(port, SOCK_STREAM);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(fw.waitErr("msg=\"accept failed; new connections wait\" err=\"accept tcp ", 1, 30s)) << fw.err();
    EXPECT_THAT(fw.err(), HasSubstr("too many open files\"\n"));

    lim.rlim_cur = full;
    ASSERT_EQ(prlimit(fw.pid(), RLIMIT_NOFILE, &lim, nullptr), 0);
    // The connection that waited is served, and so is a new one.
    EXPECT_EQ(echoThrough(first, "waited"), "waited") << fw.err();
    close(first);
    EXPECT_TRUE(echoesWithin(port, 1)) << fw.err();
    EXPECT_TRUE(testkit::waitUntil([&] { return servedSockets(fw.pid(), port) == 0; }, 30s));
    EXPECT_EQ(fwdtest::fdsOf(fw.pid()).size(), held.size());
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
    EXPECT_EQ(occurrences(fw.err(), "accept failed"), 1u) << fw.err();
  }
}

TEST(PortForward, ReconnectRidesThroughDroppedSessions) {
  // The Console drops every session a second after its greeting.
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    std::vector<std::string> flags = {"-mode", "drop", "-drop-after", "1s"};
    if (std::string(carrier.name) == "tcp") flags.push_back("-blackhole-udp");
    Console console(flags);
    testkit::Sandbox box;
    Forward fw(envFor(box, console), {"-reconnect", "team/db1/echo", "0"});
    ASSERT_TRUE(fw.ready()) << fw.err();
    int port = fw.port();
    ASSERT_TRUE(fw.waitErr("reconnected (session ctl-", 2, 90s)) << fw.err();
    EXPECT_TRUE(echoesWithin(port, 20)) << fw.err();
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
    EXPECT_THAT(fw.err(), testing::ContainsRegex("session lost: control stream: [^\n]*; reconnecting in [0-9.]+s\n"));
    EXPECT_EQ(fw.port(), port);
  }
}

TEST(PortForward, ReconnectBacksOffFromAConsoleThatDropsEverySession) {
  // Every session is taken and dropped a moment after its greeting: the
  // waits between them grow as they would between failed attempts.
  Console console({"-mode", "drop", "-drop-after", "100ms"});
  testkit::Sandbox box;
  Forward fw(envFor(box, console), {"-reconnect", "team/db1/echo", "0"});
  ASSERT_TRUE(fw.ready()) << fw.err();
  ASSERT_TRUE(fw.waitErr("; reconnecting in ", 3, 60s)) << fw.err();
  EXPECT_EQ(fw.interrupt(), 0) << fw.err();
  std::vector<double> waits;
  std::regex wait("; reconnecting in ([0-9.]+)s\n");
  for (std::sregex_iterator it(fw.err().begin(), fw.err().end(), wait), end; it != end; ++it) {
    waits.push_back(std::stod((*it)[1]));
  }
  ASSERT_GE(waits.size(), 3u) << fw.err();
  for (size_t i = 0; i < 3; i++) {
    double base = double(1 << i);  // 1, 2, 4 seconds, each varied by a fifth at most
    EXPECT_GE(waits[i], base * 0.8 - 0.05) << fw.err();
    EXPECT_LE(waits[i], base * 1.2 + 0.05) << fw.err();
  }
}

TEST(PortForward, ReconnectEndsWhenTheConsoleRefusesTheSession) {
  Console console({"-mode", "dropthenrefuse", "-drop-after", "500ms"});
  testkit::Sandbox box;
  Forward fw(envFor(box, console), {"team/db1/echo", "0", "-reconnect"});
  ASSERT_TRUE(fw.ready()) << fw.err();
  EXPECT_EQ(fw.wait(60s), 1);
  EXPECT_THAT(fw.err(), HasSubstr("session lost: control stream: "));
  EXPECT_THAT(fw.err(), testing::EndsWith(
                            "halvanectl: console rejected session: forbidden: sessions are closed for maintenance\n"));
}

TEST(PortForward, ReconnectRetriesASilentConsoleUntilCtrlC) {
  // After the first session the Console takes greetings and never answers.
  Console console({"-mode", "dropthenstall", "-drop-after", "500ms"});
  testkit::Sandbox box;
  Forward fw(envFor(box, console), {"-reconnect", "team/db1/echo", "0"});
  ASSERT_TRUE(fw.ready()) << fw.err();
  // The silent greeting is given up on and tried again.
  ASSERT_TRUE(fw.waitErr("session lost: hello reply: ", 1, 60s)) << fw.err();
  // Ctrl-c while waiting for the next attempt ends the command at once
  // and without error.
  EXPECT_EQ(fw.interrupt(), 0) << fw.err();
}

TEST(PortForward, ArgumentErrors) {
  Console console;
  testkit::Sandbox box;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "halvanectl: usage: halvanectl port-forward <daemon/app> <local-port> (or -listen host:port)\n"},
      {{"-udp"}, "halvanectl: usage: halvanectl port-forward <daemon/app> <local-port> (or -listen host:port)\n"},
      {{"team/db1/echo"}, "halvanectl: a local port (or -listen) is required\n"},
      {{"-udp", "team/db1/echo"}, "halvanectl: a local port (or -listen) is required\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.args));
    auto r = runOnce(box, console, k.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, k.err);
  }
  // A flag among the words after the target would be dropped: refused,
  // named, before anything reaches the Console.
  struct Stray {
    std::vector<std::string> args;
    std::string flag;
  } strays[] = {
      {{"-listen", "127.0.0.1:0", "team/db1/echo", "99999", "-udp"}, "-udp"},
      {{"-listen", "127.0.0.1:0", "team/db1/echo", "--udp=true"}, "--udp"},
      {{"team/db1/echo", "-udp", "0", "-reconnect"}, "-reconnect"},
      {{"-udp", "team/db1/echo", "0", "-listen", "127.0.0.1:0"}, "-listen"},
  };
  for (const Stray& k : strays) {
    SCOPED_TRACE(testing::PrintToString(k.args));
    auto r = runOnce(box, console, k.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "halvanectl: " + k.flag +
                         " is not read as a flag where it stands: put the flags before the target, or all of them "
                         "after the port\nusage: halvanectl port-forward <daemon/app> <local-port> (or -listen "
                         "host:port)\n");
    EXPECT_EQ(r.out, "");
  }
  // An unknown flag is the flag parser's error, after its usage listing.
  auto r = runOnce(box, console, {"team/db1/echo", "-bogus"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_THAT(r.err, HasSubstr("flag provided but not defined: -bogus"));
  // Nothing reached the Console.
  EXPECT_EQ(console.events(), "");
}

// Several pairs on one session.

// The port of a "Forwarding host:port/proto -> target" line.
int portOf(const std::string& line) {
  size_t colon = line.find(':');
  return colon == std::string::npos ? -1 : std::atoi(line.c_str() + colon + 1);
}

size_t linesStartingWith(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0;
  return n;
}

// Datagrams of every size the frame holds through a UDP port, each read
// back whole before the next; how many came back so.
size_t udpEchoes(int port, int rounds) {
  int fd = dialLocal(port, SOCK_DGRAM);
  size_t whole = 0;
  for (int r = 0; r < rounds; r++) {
    for (size_t n : {size_t(0), size_t(5), size_t(1200), size_t(60000)}) {
      std::string d = pattern(n, r);
      send(fd, d.data(), d.size(), 0);
      std::string back(65536, '\0');
      ssize_t got = recv(fd, back.data(), back.size(), 0);
      whole += got == ssize_t(n) && back.compare(0, n, d) == 0;
    }
  }
  close(fd);
  return whole;
}

// One datagram echoed through a UDP port from a fresh local peer (a new
// flow), trying again while the session comes back.
bool udpEchoesWithin(int port, int attempts) {
  for (int i = 0; i < attempts; i++) {
    if (udpEchoes(port, 1) == 4) return true;
  }
  return false;
}

TEST(PortForwardPairs, ThreeAtOnceOnOneSessionAtFullSpeed) {
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Console console(carrier.flags);
    testkit::Sandbox box;
    constexpr size_t kDownload = size_t(32) << 20;
    Forward fw(envFor(box, console), {"team/db1/echo", "0", "team/db1/source-" + std::to_string(kDownload), "0",
                                      "team/dns/echo", "0/udp"});
    ASSERT_TRUE(fw.printed(4)) << fw.err();
    std::vector<std::string> lines = fw.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], MatchesRegex("Forwarding 127\\.0\\.0\\.1:[0-9]+/tcp -> team/db1/echo"));
    EXPECT_THAT(lines[1], MatchesRegex("Forwarding 127\\.0\\.0\\.1:[0-9]+/tcp -> team/db1/source-[0-9]+"));
    EXPECT_THAT(lines[2], MatchesRegex("Forwarding 127\\.0\\.0\\.1:[0-9]+/udp -> team/dns/echo"));
    EXPECT_THAT(lines[3], MatchesRegex("3 forwards ready \\(session ctl-.{1,16}-[0-9a-f]{6}, ctrl-c to stop\\)"));

    // Every pair at once: two echoes both ways on the first, a download
    // on the second, datagrams on the third until the others are done.
    std::vector<std::string> echoed(2);
    Drained download;
    std::atomic<int> busy{3};
    std::thread echoes[2];
    for (int i = 0; i < 2; i++) {
      echoes[i] = std::thread([&, i] {
        int fd = dialLocal(portOf(lines[0]), SOCK_STREAM);
        echoed[size_t(i)] = echoThrough(fd, pattern(size_t(8) << 20, i));
        close(fd);
        busy--;
      });
    }
    std::thread down([&] {
      int fd = dialLocal(portOf(lines[1]), SOCK_STREAM);
      download = drain(fd);
      close(fd);
      busy--;
    });
    size_t udpWhole = 0, udpSent = 0;
    while (busy > 0 || udpSent == 0) {
      udpWhole += udpEchoes(portOf(lines[2]), 1);
      udpSent += 4;
    }
    for (auto& t : echoes) t.join();
    down.join();
    for (int i = 0; i < 2; i++) EXPECT_TRUE(echoed[size_t(i)] == pattern(size_t(8) << 20, i)) << "echo " << i;
    EXPECT_EQ(download.bytes, kDownload);
    EXPECT_EQ(download.err, 0);
    EXPECT_TRUE(download.intact);
    EXPECT_EQ(udpWhole, udpSent);

    // One session carried it all: one greeting, and every stream (the
    // targets' checks included) on it.
    std::string events = console.events();
    EXPECT_EQ(linesStartingWith(events, "hello carrier="), 1u) << events;
    size_t opens = linesStartingWith(events, "open ");
    EXPECT_GE(opens, 3u + 3u + udpSent / 4) << events;
    EXPECT_EQ(occurrences(events, " session=1\n"), opens) << events;
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
    EXPECT_EQ(fw.err(), "");
  }
}

// The runner itself against the peer, with a target check that only the
// Console's answer can end: a pair that cannot start fails the run before
// any line is printed, names the pair, and leaves every port free.
TEST(PortForwardPairs, APairThatCannotStartLeavesNothingListening) {
  struct Case {
    const Carrier* carrier;
    const char* app;  // the second pair's app
    bool busy;        // its port is taken
    std::string why;  // after "<addr>/tcp -> team/db1/<app>: "
  } cases[] = {
      {&kCarriers[0], "refuse", false, "the Console refused the target (it ended the stream that asked for it)"},
      {&kCarriers[1], "refuse", false, "the Console refused the target (it ended the stream that asked for it)"},
      {&kCarriers[0], "reset", false, "the Console refused the target: quic: stream "},
      {&kCarriers[1], "echo", true, "listen tcp "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.carrier->name) + " " + k.app);
    Console console(k.carrier->flags);
    apiclient::Client client = apiclient::New(console.url(), kToken);
    forward::Config cfg;
    cfg.CAPEM = apiclient::InventoryAPI(client).CA(ctx::background());
    cfg.ControlAddr = "127.0.0.1:" + std::string(apiclient::InventoryAPI(client).Info(ctx::background()).ControlPort);
    cfg.ServerName = "127.0.0.1";
    cfg.Token = kToken;
    int tcp1 = fwdtest::freePort(false), tcp2 = fwdtest::freePort(false), udp = fwdtest::freePort(true);
    int busy = -1;
    if (k.busy) {
      busy = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(tcp2));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      ASSERT_EQ(listen(busy, 1), 0);
    }
    cfg.Target = "team/db1/echo";
    cfg.Listen = "127.0.0.1:" + std::to_string(tcp1);
    cfg.More = {{std::string("team/db1/") + k.app, "127.0.0.1:" + std::to_string(tcp2), false},
                {"team/dns/echo", "127.0.0.1:" + std::to_string(udp), true}};
    cfg.TargetCheck = std::chrono::hours(1);
    std::ostringstream out, notices;
    cfg.Notices = &notices;
    std::string err = "(none)";
    try {
      forward::Run(ctx::background(), kvlog::Logger(notices), cfg, out);
    } catch (const errs::Failure& f) {
      err = f.error().message();
    }
    EXPECT_THAT(err, StartsWith("127.0.0.1:" + std::to_string(tcp2) + "/tcp -> team/db1/" + k.app + ": " + k.why));
    if (k.busy) {
      EXPECT_THAT(err, HasSubstr("address already in use"));
      close(busy);
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(notices.str(), "");
    // Every port the run had bound is free again.
    for (auto [port, type] : {std::pair{tcp1, SOCK_STREAM}, {tcp2, SOCK_STREAM}, {udp, SOCK_DGRAM}}) {
      int fd = socket(AF_INET, type, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << port << ": " << strerror(errno);
      close(fd);
    }
  }
}

TEST(PortForwardPairs, ReconnectBringsEveryPairBackOnItsPort) {
  for (const Carrier& carrier : kCarriers) {
    SCOPED_TRACE(carrier.name);
    Console console(carrier.flags);
    testkit::Sandbox box;
    Forward fw(envFor(box, console),
               {"-reconnect", "team/db1/echo", "0", "team/db2/echo", "0", "team/dns/echo", "0/udp"});
    ASSERT_TRUE(fw.printed(4)) << fw.err();
    std::vector<std::string> lines = fw.lines();
    int tcp1 = portOf(lines[0]), tcp2 = portOf(lines[1]), udp = portOf(lines[2]);
    EXPECT_TRUE(echoesWithin(tcp1, 1)) << fw.err();
    EXPECT_TRUE(echoesWithin(tcp2, 1)) << fw.err();
    EXPECT_TRUE(udpEchoesWithin(udp, 1)) << fw.err();

    console.dropSessions();
    ASSERT_TRUE(fw.waitErr("reconnected (session ctl-", 1, 90s)) << fw.err();
    EXPECT_TRUE(echoesWithin(tcp1, 20)) << fw.err();
    EXPECT_TRUE(echoesWithin(tcp2, 20)) << fw.err();
    EXPECT_TRUE(udpEchoesWithin(udp, 20)) << fw.err();
    EXPECT_EQ(fw.interrupt(), 0) << fw.err();
    // The session is lost and found once, not once per pair; the ports
    // were never given up, so nothing more was printed.
    EXPECT_EQ(occurrences(fw.err(), "session lost: "), 1u) << fw.err();
    EXPECT_EQ(occurrences(fw.err(), "reconnected (session "), 1u) << fw.err();
    EXPECT_EQ(fw.lines(), lines);
    EXPECT_EQ(linesStartingWith(console.events(), "hello carrier="), 2u);
  }
}

}  // namespace
