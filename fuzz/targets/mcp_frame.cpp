// One JSON-RPC line from an agent host through the tool server's dispatch,
// after a normal initialization, with a scripted Console behind it. Every
// line the server writes back must be a JSON-RPC message, a request must
// get exactly one answer, and the session must end when its input does.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "apiclient/client.h"
#include "fuzz.h"
#include "mcp/server.h"
#include "mcpserver/server.h"
#include "testkit/server.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An offline host differs only in its empty remote_addr; it still lists both apps and the same
// timestamps.
json host(const std::string& name, bool online) {
  return {{"name", name},
          {"remote_addr", online ? "203.0.113.7:51000" : ""},
          {"connected_at", "2026-12-15T01:00:00Z"},
          {"last_seen", "2026-12-15T01:59:00Z"},
          {"apps", json::array({{{"name", "web"}, {"protocol", "http"}, {"local_host", "127.0.0.1"}, {"local_port", 8080}},
                                {{"name", "db"}, {"protocol", "tcp"}, {"local_host", "127.0.0.1"}, {"local_port", 5432}}})},
          {"proxy_ports", json::array()},
          {"auto_update", false}};
}

// One World serves every input of the process. The console's routes are scripted before the client
// is built from its URL, and srv reaches the console only through that client.
struct World {
  testkit::Server console;
  std::unique_ptr<mcpserver::Server> srv;

  World() {
    console.on("GET", "/api/v1/info",
               testkit::json(200, json{{"version", "dev"}, {"control_port", "7443"}, {"domain", "halvane.test"}}.dump()));
    console.on("GET", "/api/v1/limits", testkit::json(200, R"({"username":"alice","quotas":{},"used":{}})"));
    console.on("GET", "/api/v1/topology",
               testkit::json(200, json{{"version", "dev"},
                                       {"domain", "halvane.test"},
                                       {"generated_at", "2026-12-15T02:00:00Z"},
                                       {"daemons", json::array({host("alice/gw1", true), host("alice/nas", false)})},
                                       {"routes", json::array()}}
                                      .dump()));
    console.on("GET", "/api/v1/exports", testkit::json(200, "[]"));
    // Any path not scripted above gets a well-formed 404 envelope.
    console.fallback(testkit::envelope(404, "not_found", "no such thing"));
    mcpserver::Options o;
    o.Client = mcpserver::Static(std::make_shared<const apiclient::Client>(
        apiclient::New(console.url(), "hvt_fuzz", apiclient::WithTimeout(10s))));
    // The clock stands still at 2026-12-15T02:00:00Z, equal to generated_at and one minute past
    // last_seen, so ages computed from it don't vary between runs.
    o.Now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797300000)); };
    srv = mcpserver::New(std::move(o));
  }
};

World& world() {
  static World* w = new World();  // lives as long as the process: its threads may still run at exit
  return *w;
}

// The lines the server wrote, collected by a thread of their own.
struct Output {
  // Guards lines, answers and ended, which the reader thread writes while the fuzzing thread waits
  // on cv.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Keys are dumped JSON, so the string id "1" and the number 1 count separately.
  std::map<std::string, int> answers;  // by id text
  bool ended = false;

  void run(int fd) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
      size_t nl;
      // One read may bring several lines or part of one; an unfinished tail stays in buf for the
      // next read.
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        // With exceptions off, bad JSON gives a discarded value, which is not an object and so
        // fails the next check.
        json msg = json::parse(line, nullptr, false);
        HV_FUZZ_CHECK(msg.is_object() && msg.value("jsonrpc", "") == "2.0", line);
        HV_FUZZ_CHECK(msg.contains("result") || msg.contains("error") || msg.contains("method"), line);
        std::lock_guard<std::mutex> g(mu);
        // A message with both id and method is a request from the server itself, not an answer.
        if (msg.contains("id") && !msg.contains("method")) answers[msg["id"].dump()]++;
        lines.push_back(std::move(line));
        cv.notify_all();
      }
    }
    HV_FUZZ_CHECK(buf.empty(), "a last line without its line feed");
    std::lock_guard<std::mutex> g(mu);
    // Wakes a waiter at once when output stops, instead of leaving it to run out its 60 seconds.
    ended = true;
    cv.notify_all();
  }

  // Waits for at least n answers; an ended stream with fewer gives false. Looking up an unseen id
  // inserts a zero count, hence the lock.
  bool waitAnswers(const std::string& id, int n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, 60s, [&] { return answers[id] >= n || ended; }) && answers[id] >= n;
  }
};

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    // A pipe may take only part of the data, so the loop resends the remainder.
    ssize_t n = ::write(fd, s.data(), s.size());
    HV_FUZZ_CHECK(n > 0, "writing the request failed");
    s.remove_prefix(size_t(n));
  }
}

// The id text a reply to line must carry, or "" when none is due.
std::string answerDue(std::string_view line) {
  // Counts bracket characters without parsing, those inside strings too: {"a":[1]} peaks at 2.
  int depth = 0, most = 0;
  for (char c : line) {
    if (c == '[' || c == '{') most = std::max(most, ++depth);
    if (c == ']' || c == '}') --depth;
  }
  if (most > 100) return "";  // deep nesting is answered without an id
  json msg = json::parse(line, nullptr, false);
  // Arrays, notifications and replies carry no id and method together at the top level, so nothing
  // is awaited for them.
  if (!msg.is_object() || !msg.contains("id") || !msg.contains("method")) return "";
  const json& id = msg["id"];
  if (!id.is_string() && !id.is_number_integer()) return "";
  // The null default lets a missing or non-string jsonrpc compare unequal without a type error.
  if (msg.value("jsonrpc", json()) != "2.0") return "";
  return id.dump();
}

}  // namespace

HV_FUZZ_TARGET(mcp_frame) {
  World& w = world();
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Only the text before the first line feed is used; without one, find gives npos and the whole
  // input is taken.
  std::string_view line = all.substr(0, all.find('\n'));

  int in[2], out[2];
  HV_FUZZ_CHECK(::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0);
  Output o;
  // Draining starts before the server runs, so a full output pipe can't block it.
  std::thread reader([&] { o.run(out[0]); });
  errs::Error served;
  ctx::Context guard = ctx::withTimeout(ctx::background(), 120s);
  std::thread server([&] {
    // Keeps a failure for the check after the join. Closing out[1] afterwards gives the reader its
    // end of file.
    served = errs::capture([&] { w.srv->protocol().serve(guard, in[0], out[1]); });
    ::close(out[1]);
  });

  writeAll(in[1],
           R"({"jsonrpc":"2.0","id":"fuzz-init","method":"initialize","params":{"protocolVersion":"2025-06-18",)"
           R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})" "\n"
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  // Holding the fuzzed line back until this answer arrives means it always follows the handshake.
  HV_FUZZ_CHECK(o.waitAnswers("\"fuzz-init\"", 1), "no answer to initialize");
  writeAll(in[1], std::string(line) + "\n");
  std::string id = answerDue(line);
  if (!id.empty()) {
    // A fuzzed request reusing the handshake's id shares its counter, which already stands at 1,
    // so its own answer makes 2.
    int want = id == "\"fuzz-init\"" ? 2 : 1;
    HV_FUZZ_CHECK(o.waitAnswers(id, want), std::string("no answer to the request ") + id);
  }
  ::close(in[1]);
  // The closed in[1] ends the server's input. The server is joined first because its thread closes
  // out[1], which the reader needs to finish.
  server.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  HV_FUZZ_CHECK(!served, served.message());
  if (!id.empty()) {
    std::lock_guard<std::mutex> g(o.mu);
    // The earlier wait proved only a minimum; with both threads finished the count is final, so a
    // duplicate answer shows here.
    HV_FUZZ_CHECK(o.answers[id] == (id == "\"fuzz-init\"" ? 2 : 1), "more than one answer to a request");
  }
  return 0;
}
