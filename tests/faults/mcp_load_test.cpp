// `halvanectl mcp` under load: 50 tool calls at once against a Console
// that first answers 503 with Retry-After, then holds every retry until
// the test lets go, then alternates answers with 500 storms. Pings are
// answered while the calls wait, every call comes back (a result or a
// classified tool error), and memory stays bounded.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "testkit/runner.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs one child process against an in-process HTTP server and matches JSON-RPC replies to
// requests by id. Console changes phase on the test's signal: waitHeld reports that a request is
// parked, release lets requests through for good. Replies collects the child's output on its own
// thread, so the test can send all calls before any answer arrives. The order matters: handshake,
// memory baseline, calls, pings while a request is held, release, then the tally.
constexpr int kCalls = 50;

// The Console: GET /api/v1/topology is the slow, failing endpoint.
class Console {
public:
  Console() {
    srv_.Get("/api/v1/info", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"dev","control_port":"7443","domain":"halvane.test"})", "application/json");
    });
    srv_.Get("/api/v1/limits", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"username":"alice","quotas":{},"used":{}})", "application/json");
    });
    srv_.Get("/api/v1/topology", [this](const httplib::Request&, httplib::Response& res) { topology(res); });
    // A held request occupies a pool thread until release, so there are 58 threads for 50 calls;
    // with too few, parked requests would leave none to answer the others.
    srv_.new_task_queue = [] { return new httplib::ThreadPool(kCalls + 8); };
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~Console() {
    // Held handlers must be let go first: the server waits for its pool threads when it shuts
    // down, so the join below would never return.
    release();
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  bool waitHeld(int n, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return held_ >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }

private:
  void topology(httplib::Response& res) {
    std::unique_lock<std::mutex> lk(mu_);
    // The number is fixed on arrival. Before release, request 0 gets a 503, 1 is held, 2 gets a
    // 503, 3 is held; once let go, 1 falls through to the document and 3 to the 500, as 3 % 3 is
    // 0.
    int n = seen_++;
    if (!released_) {
      if (n % 2 == 0) {
        res.status = 503;
        res.set_header("Retry-After", "1");
        res.set_content(R"({"error":{"code":"unavailable","message":"try later"}})", "application/json");
        return;
      }
      ++held_;
      // waitHeld and the held handlers sleep on the same condition variable, so waking just one
      // could miss the test. The wait below gives up mu_, which lets other requests in.
      cv_.notify_all();
      cv_.wait(lk, [&] { return released_; });
    }
    if (n % 3 == 0) {
      res.status = 500;
      res.set_content(R"({"error":{"code":"internal","message":"storm"}})", "application/json");
      return;
    }
    res.set_content(R"({"version":"dev","domain":"halvane.test","generated_at":"2026-12-15T02:00:00Z",)"
                    R"("daemons":[{"name":"alice/gw1","remote_addr":"203.0.113.7:1","apps":[],"proxy_ports":[]}],"routes":[]})",
                    "application/json");
  }

  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int seen_ = 0, held_ = 0;
  bool released_ = false;
};

// The server's answers, by id.
class Replies {
public:
  explicit Replies(int fd) : fd_(fd), t_([this] { run(); }) {}
  ~Replies() { t_.join(); }

  // ready runs with mu_ held, so it must not call snapshot() or wait(), which lock the same mutex.
  bool wait(const std::function<bool(const std::map<std::string, json>&)>& ready, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return ready(byId_); });
  }
  std::map<std::string, json> snapshot() {
    std::lock_guard<std::mutex> g(mu_);
    return byId_;
  }

private:
  void run() {
    std::string buf;
    char chunk[8192];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      size_t nl;
      // One read may bring several lines or part of one; an unfinished tail stays in buf for the
      // next read.
      while ((nl = buf.find('\n')) != std::string::npos) {
        json msg = json::parse(buf.substr(0, nl), nullptr, false);
        buf.erase(0, nl + 1);
        // A line that is not JSON parses to a discarded value, which is no object, and is skipped
        // here without an exception.
        if (!msg.is_object() || !msg.contains("id") || msg.contains("method")) continue;
        std::lock_guard<std::mutex> g(mu_);
        // The key is the id's JSON text: 7 for a number, "init" with its quotes for a string. A
        // second reply to the same id replaces the first.
        byId_[msg["id"].dump()] = msg;
        cv_.notify_all();
      }
    }
    ::close(fd_);
  }
  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, json> byId_;
  // Declared last, so the mutex, condition variable and map exist before the thread starts using
  // them.
  std::thread t_;
};

void send(int fd, const json& msg) {
  std::string s = msg.dump() + "\n";
  ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size()));
}

long statusKiB(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    // The key includes its colon; from "VmRSS: 5120 kB" stol skips the blanks, stops at the unit
    // and gives 5120.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

TEST(MCPLoad, FiftyCallsAgainstASlowFailingConsole) {
  ::signal(SIGPIPE, SIG_IGN);  // a server that died must fail the test, not kill it
  Console console;
  testkit::Sandbox box;
  auto env = box.baseEnv();
  env.push_back("HALVANE_CONSOLE=" + console.url());
  env.push_back("HALVANE_TOKEN=hvt_load");
  faults::Child c = faults::start(HALVANECTL_BIN, {"mcp"}, env, false, {}, true);
  Replies replies(c.outFd);

  send(c.inFd, {{"jsonrpc", "2.0"}, {"id", "init"}, {"method", "initialize"},
                {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                            {"clientInfo", {{"name", "load"}, {"version", "1"}}}}}});
  ASSERT_TRUE(replies.wait([](auto& m) { return m.count("\"init\""); }, 60s));
  send(c.inFd, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  const long rssStart = statusKiB(c.pid, "VmRSS:");

  for (int i = 1; i <= kCalls; i++) {
    send(c.inFd, {{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/call"},
                  {"params", {{"name", "host_list"}, {"arguments", json::object()}}}});
  }
  // With retries held by the Console, calls are in flight: pings must
  // still be answered, each while some call is still waiting.
  ASSERT_TRUE(console.waitHeld(1, 120s)) << "no call reached the Console";
  for (int p = 0; p < 5; p++) {
    std::string id = "\"ping" + std::to_string(p) + "\"";
    send(c.inFd, {{"jsonrpc", "2.0"}, {"id", "ping" + std::to_string(p)}, {"method", "ping"}});
    ASSERT_TRUE(replies.wait([&](auto& m) { return m.count(id); }, 60s)) << "ping " << p << " unanswered";
  }
  int answeredWhileHeld = 0;
  // String ids begin with a quote, so only the numbered tool calls add one here, not init or the
  // pings.
  for (const auto& [id, msg] : replies.snapshot()) answeredWhileHeld += id[0] != '"';
  EXPECT_LT(answeredWhileHeld, kCalls) << "pings were only answered once every call was done";
  console.release();

  ASSERT_TRUE(replies.wait(
      [](auto& m) {
        for (int i = 1; i <= kCalls; i++) {
          if (!m.count(std::to_string(i))) return false;
        }
        return true;
      },
      300s))
      << "calls went unanswered";
  int results = 0, toolErrors = 0;
  for (int i = 1; i <= kCalls; i++) {
    json r = replies.snapshot()[std::to_string(i)];
    // A failed call must still carry a result, flagged isError; a JSON-RPC error reply has none
    // and fails the test.
    ASSERT_TRUE(r.contains("result")) << r.dump();
    if (r["result"].value("isError", false)) {
      ++toolErrors;
      std::string text = r["result"]["content"][0]["text"];
      EXPECT_FALSE(text.empty());
    } else {
      ++results;
    }
  }
  EXPECT_GT(results, 0);
  // VmHWM is the highest resident size so far, so it also shows a spike that has since passed.
  const long peak = statusKiB(c.pid, "VmHWM:");
  // Fifty calls hold a few small documents each; far less than this.
  EXPECT_LT(peak - rssStart, 256 * 1024) << "peak RSS " << peak << " KiB, at start " << rssStart << " KiB";
  std::printf("mcp load: %d calls, %d results, %d tool errors, %d answered before release; RSS %ld KiB at start, peak %ld KiB\n",
              kCalls, results, toolErrors, answeredWhileHeld, rssStart, peak);

  ::close(c.inFd);
  // No signal is sent: closing the pipe above is what must make the server exit, with status 0.
  int st = faults::wait(c.pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

}  // namespace
