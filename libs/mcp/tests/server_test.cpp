/*
 * Tests the MCP server from the client's side of the wire. Peer runs serve on a second thread over
 * two pipes, writes raw lines or built messages into one and reads answers line by line from the
 * other. ServerTest supplies a server with a fixed set of tools and a prompt, and Probe lets a
 * test wait until handlers have started or been cancelled, so that it can act at a known moment.
 * Lifetimes matter: a Peer must go before the server it serves, and closing its input is what lets
 * an idle serve return.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "mcp/prompt.h"
#include "mcp/rpc.h"
#include "mcp/server.h"
#include "mcp/tool.h"

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;

namespace {

// How long a test waits for something that should come: long enough for a
// loaded machine, and spent only when the server is broken.
constexpr auto replyWait = 30s;

// The client end of a served session over two pipes.
class Peer {
public:
  // in_ carries client to server and out_ the way back: serve reads in_[0] and writes out_[1], the
  // test writes in_[1] and reads out_[0]. The server is held by reference on another thread, so it
  // must be declared before the Peer.
  explicit Peer(mcp::Server& s, ctx::Context parent = ctx::background()) : parent_(parent) {
    EXPECT_EQ(pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out_, O_CLOEXEC), 0);
    done_ = std::async(std::launch::async, [this, &s] {
      // capture turns a raised failure into a returned error, which finished() hands to the test;
      // an empty one means that serve ended normally.
      return errs::capture([&] { s.serve(parent_, in_[0], out_[1]); });
    });
  }
  ~Peer() {
    // Ending the input comes first, as serve may be waiting for it. The other descriptors are
    // closed once serve is done: closing them earlier would take them from a thread still using
    // them, and their numbers could be reused.
    closeInput();
    // Not valid when finished() has already taken the result.
    if (done_.valid()) done_.wait();
    for (int fd : {in_[0], out_[0], out_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  void raw(std::string_view s) {
    while (!s.empty()) {
      // A pipe may take just a part of a long write, so the rest goes out in further rounds. No
      // line feed is added here, and the framing tests rely on that.
      ssize_t n = write(in_[1], s.data(), s.size());
      ASSERT_GT(n, 0);
      s.remove_prefix(static_cast<size_t>(n));
    }
  }
  void send(const json& msg) { raw(msg.dump() + "\n"); }
  void request(const json& id, const std::string& method, const json& params = nullptr) {
    json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    // Null params are left out of the message rather than sent as a null member.
    if (!params.is_null()) m["params"] = params;
    send(m);
  }
  void notify(const std::string& method, const json& params) {
    send({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }

  // The next output line, or "" when none comes within d.
  std::string line(std::chrono::milliseconds d = replyWait) {
    // Fixed once, so rounds that bring half a line do not extend the wait.
    auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
      // One read can bring several lines; those after the first stay in buf_ and are returned by
      // later calls without touching the pipe.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_[0], POLLIN, 0};
      // A timeout or an interrupted poll goes round again, where the time left decides whether to
      // give up.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(out_[0], chunk, sizeof chunk);
      // End of file or a read error; an unfinished line in buf_ is not returned.
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  json recv(std::chrono::milliseconds d = replyWait) {
    std::string l = line(d);
    if (l.empty()) {
      ADD_FAILURE() << "no message from the server";
      // Parsing the empty string would throw. The test has already failed at this point, and
      // indexing a null by key gives further nulls, so its remaining checks can still run.
      return nullptr;
    }
    return json::parse(l);
  }
  // Returns the next message whatever its id, so it fits where no other answer or ping is due
  // first. Tests with several calls open compare the id.
  json call(const json& id, const std::string& method, const json& params = nullptr) {
    request(id, method, params);
    return recv();
  }
  json initialize(const std::string& version = "2025-06-18") {
    json r = call(0, "initialize",
                  {{"protocolVersion", version}, {"capabilities", json::object()},
                   {"clientInfo", {{"name", "t"}, {"version", "1"}}}});
    notify("notifications/initialized", json::object());
    return r;
  }

  void closeInput() {
    if (in_[1] >= 0) close(in_[1]);
    // Makes a second call do nothing, such as the destructor's after a test has closed the input
    // itself.
    in_[1] = -1;
  }
  void closeOutput() {
    close(out_[0]);
    out_[0] = -1;
  }
  // What serve ended with; fails the test when it does not end within d.
  std::optional<errs::Error> finished(std::chrono::milliseconds d = replyWait) {
    // Still running is reported as an empty optional, which callers turn into a failure through
    // has_value(). get() below uses the future up, so a Peer can yield its result once.
    if (done_.wait_for(d) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

private:
  ctx::Context parent_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::string buf_;
  std::future<errs::Error> done_;
};

// Whether a null appears anywhere but as the id of an error answer.
bool hasNullMember(const json& v) {
  // Makes no exception for an id, so it is meant for a result member and not for a whole answer.
  if (v.is_null()) return true;
  if (v.is_array()) {
    for (const auto& e : v) {
      if (hasNullMember(e)) return true;
    }
  }
  if (v.is_object()) {
    for (const auto& [k, e] : v.items()) {
      if (hasNullMember(e)) return true;
    }
  }
  return false;
}

// Lets a test see a handler start and observe its cancellation.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  // Running totals, guarded by mu and not reset between calls, so a test that uses two tools has
  // to add up both.
  int started = 0;
  int cancelled = 0;
  int finished = 0;

  template <class P>
  bool waitFor(P pred) {
    std::unique_lock<std::mutex> lk(mu);
    // pred runs with mu held, so it reads the counts straight from the Probe and must not call
    // bump or waitFor.
    return cv.wait_for(lk, replyWait, [&] { return pred(*this); });
  }
  // Takes a pointer to the counter to raise, so one function serves all three. It wakes every
  // waiter, because their conditions can differ.
  void bump(int Probe::*field) {
    std::lock_guard<std::mutex> g(mu);
    ++(this->*field);
    cv.notify_all();
  }
};

// The default has to be json::array(): an empty pair of braces would be a null, which is not a
// list of names.
json objectSchema(json props, json required = json::array()) {
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)},
          {"additionalProperties", false}};
}

class ServerTest : public testing::Test {
protected:
  ServerTest() : server(options()) {}

  static mcp::Options options() {
    mcp::Options o;
    o.info = {"demo", "", "0.1.0", ""};
    // No pings, which would otherwise turn up between the answers that tests read in order.
    o.keepAlive = 0ms;
    o.validateOutput = true;
    // Tests count on three: meet needs three calls at once, and three slow calls leave no worker
    // free.
    o.workers = 3;
    return o;
  }

  // The order is part of the tests: tools/list is checked by position, with echo at 0, slow at 1
  // and counts at 6, and its length must be 7.
  void SetUp() override {
    server.addTool({
        .name = "echo",
        .inputSchema = objectSchema({{"text", {{"type", "string"}}}}, {"text"}),
        .handler = [](const ctx::Context&, const json& a) { return mcp::CallResult::structured({{"text", a["text"]}}); },
    });
    server.addTool({
        .name = "slow",
        .title = "Slow",
        .description = "sleeps",
        .inputSchema = objectSchema({{"ms", {{"type", "integer"}}}}, {"ms"}),
        .annotations = mcp::ToolAnnotations{.readOnlyHint = true, .openWorldHint = false},
        .handler =
            [this](const ctx::Context& c, const json& a) {
              // Counted before the sleep, so that a test can wait for the call to be running and
              // then cancel it. The second count tells a full sleep from one cut short.
              probe.bump(&Probe::started);
              bool full = c.sleep(std::chrono::milliseconds(a["ms"].get<int>()));
              probe.bump(full ? &Probe::finished : &Probe::cancelled);
              return mcp::CallResult::text(full ? "slept" : "woken");
            },
    });
    server.addTool({
        .name = "meet",
        .inputSchema = objectSchema(json::object()),
        .handler =
            [this](const ctx::Context&, const json&) {
              probe.bump(&Probe::started);
              // Holds until three calls in all have started. A server that ran them one by one
              // would leave the first waiting out replyWait and answering "alone".
              bool all = probe.waitFor([](Probe& p) { return p.started >= 3; });
              return all ? mcp::CallResult::text("met") : mcp::CallResult::error("alone");
            },
    });
    server.addTool({
        .name = "fails",
        .inputSchema = objectSchema(json::object()),
        .handler = [](const ctx::Context&, const json&) -> mcp::CallResult {
          // The first of three ways to fail. A plain failure becomes a result marked isError with
          // its message, here "fails failed: no such host"; the exception of another type in
          // throws becomes an internal error; the rpcError in refuses keeps its own code.
          errs::raise(errs::Wrap("fails failed", errs::New("no such host")));
        },
    });
    server.addTool({
        .name = "throws",
        .inputSchema = objectSchema(json::object()),
        .handler = [](const ctx::Context&, const json&) -> mcp::CallResult { throw std::logic_error("bug"); },
    });
    server.addTool({
        .name = "refuses",
        .inputSchema = objectSchema(json::object()),
        .handler = [](const ctx::Context&, const json&) -> mcp::CallResult {
          errs::raise(mcp::rpcError(mcp::InvalidParams, "bad combination"));
        },
    });
    server.addTool({
        .name = "counts",
        .inputSchema = {{"type", "object"}},
        .outputSchema = {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}, {"required", {"n"}}},
        .handler =
            [](const ctx::Context&, const json& a) {
              // n goes back in whatever JSON type it came, so a test can provoke a schema
              // mismatch. A text argument gives a result with no structured content at all.
              if (a.contains("text")) return mcp::CallResult::text("no structure");
              return mcp::CallResult::structured({{"n", a.value("n", json(1))}});
            },
    });
    // tone has an empty description and is optional, so the listing shows it by name alone.
    server.addPrompt({
        .name = "greet",
        .description = "Greets",
        .arguments = {{"name", "who", true}, {"tone", "", false}},
        .handler =
            [](const ctx::Context&, const std::map<std::string, std::string>& a) {
              if (a.count("tone") && a.at("tone") == "rude") errs::raise(mcp::rpcError(mcp::InvalidParams, "be nice"));
              return mcp::GetPromptResult{.messages = {{"user", "Hello " + a.at("name")}}};
            },
    });
  }

  json callTool(Peer& p, const json& id, const std::string& name, const json& args) {
    return p.call(id, "tools/call", {{"name", name}, {"arguments", args}});
  }

  // Declared before server so that it is destroyed after it, since the handlers use it.
  Probe probe;
  mcp::Server server;
};

TEST(Versions, Negotiation) {
  // A known version is echoed; an unknown one, older or newer, is answered with the latest,
  // 2025-11-25.
  struct Case {
    const char* asked;
    const char* answered;
  } cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
      {"", "2025-11-25"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::negotiateVersion(c.asked), c.answered) << c.asked;
}

// Title, website and instructions are not set in these options and must be missing from the
// answer, not sent as empty strings. A second initialize is refused although it is well formed.
TEST_F(ServerTest, InitializeAnswersWithoutEmptyMembers) {
  Peer p(server);
  json r = p.initialize("1999-01-01");
  EXPECT_EQ(r, json::parse(R"({"jsonrpc":"2.0","id":0,"result":{
      "protocolVersion":"2025-11-25",
      "capabilities":{"tools":{},"prompts":{}},
      "serverInfo":{"name":"demo","version":"0.1.0"}}})"));
  EXPECT_EQ(p.call(1, "initialize", {{"protocolVersion", "2025-06-18"}})["error"]["code"], mcp::InvalidRequest);
}

TEST(ServerInit, FullIdentityAndInstructions) {
  mcp::Options o;
  o.info = {"n", "T", "1", "https://example.com"};
  o.instructions = "read me";
  o.keepAlive = 0ms;
  mcp::Server s(o);
  Peer p(s);
  json r = p.initialize("2025-03-26")["result"];
  EXPECT_EQ(r["protocolVersion"], "2025-03-26");
  EXPECT_EQ(r["serverInfo"], json::parse(R"({"name":"n","title":"T","version":"1","websiteUrl":"https://example.com"})"));
  EXPECT_EQ(r["instructions"], "read me");
  EXPECT_EQ(p.call(1, "tools/list")["result"], json::parse(R"({"tools":[]})"));
  // Before the handshake, empty params would be InvalidParams; afterwards the repeated initialize
  // is itself the error.
  EXPECT_EQ(p.call(2, "initialize", json::object())["error"]["code"], mcp::InvalidRequest);
}

TEST_F(ServerTest, LifecycleBeforeInitialize) {
  Peer p(server);
  EXPECT_EQ(p.call(1, "ping")["result"], json::object());
  json early = p.call(2, "tools/list");
  EXPECT_EQ(early["error"]["code"], mcp::InvalidRequest);
  EXPECT_THAT(early["error"]["message"].get<std::string>(), HasSubstr("before \"initialize\""));
  // A method the server does not know is reported as such even before the handshake.
  EXPECT_EQ(p.call(3, "resources/list")["error"]["code"], mcp::MethodNotFound);
  // A refused initialize leaves the session as it was, so the next one succeeds.
  EXPECT_EQ(p.call(4, "initialize", json::object())["error"]["code"], mcp::InvalidParams);
  EXPECT_EQ(p.initialize()["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(p.call(5, "ping")["result"], json::object());
}

TEST_F(ServerTest, FramingAcrossWrites) {
  Peer p(server);
  p.initialize();
  // Two messages in one write, one split in the middle, CRLF endings, blank
  // lines, and a last message with no line feed at all.
  p.raw("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n  \r\n{\"jsonrpc\":\"2.0\",\"id\":2,");
  EXPECT_EQ(p.recv()["id"], 1);
  // Half a message must produce nothing until the rest arrives.
  EXPECT_EQ(p.line(100ms), "");
  p.raw("\"method\":\"ping\"}\r\n");
  // Compared as text; the keys come sorted because nlohmann's default objects are ordered maps.
  EXPECT_EQ(p.line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  p.raw(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  // Closing the input ends the last message in place of a line feed.
  p.closeInput();
  EXPECT_EQ(p.recv()["id"], 3);
  auto end = p.finished();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(*end) << end->message();
}

TEST_F(ServerTest, IdsEchoedUnchanged) {
  Peer p(server);
  // The range runs past a signed 64-bit integer, and the number 0 and the string "0" must stay
  // apart. Comparing raw text catches a change of spelling that comparing parsed values could
  // miss.
  for (const char* id : {"0", "-7", "18446744073709551615", "\"abc\"", "\"\"", "\"0\""}) {
    p.raw(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}\n");
    EXPECT_EQ(p.line(), std::string(R"({"id":)") + id + R"(,"jsonrpc":"2.0","result":{}})");
  }
}

TEST_F(ServerTest, MalformedMessages) {
  mcp::Options o = options();
  // Small enough for the row with 2000 letters to exceed it.
  o.maxMessageBytes = 1000;
  mcp::Server small(o);
  Peer p(small);
  struct Case {
    std::string line;
    int code;
    // The id the answer must carry: the request's own when the message could be parsed and the id
    // is a string or an integer, else null.
    json id;
  } cases[] = {
      {"garbage", mcp::ParseError, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", mcp::ParseError, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xff\"}", mcp::ParseError, nullptr},
      {std::string(300, '[') + std::string(300, ']'), mcp::ParseError, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":1e400}})", mcp::ParseError, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"x","params":")" + std::string(2000, 'a') + "\"}", mcp::ParseError,
       nullptr},
      {"[]", mcp::InvalidRequest, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", mcp::InvalidRequest, nullptr},
      {"42", mcp::InvalidRequest, nullptr},
      {R"({"id":5,"method":"ping"})", mcp::InvalidRequest, 5},
      {R"({"jsonrpc":"1.0","id":"x","method":"ping"})", mcp::InvalidRequest, "x"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", mcp::InvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", mcp::InvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", mcp::InvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":6,"method":7})", mcp::InvalidRequest, 6},
      {R"({"jsonrpc":"2.0","id":7})", mcp::InvalidRequest, 7},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping","params":[1]})", mcp::InvalidParams, 8},
      {R"({"jsonrpc":"2.0","id":9,"method":"no/such"})", mcp::MethodNotFound, 9},
  };
  for (const auto& c : cases) {
    p.raw(c.line + "\n");
    json r = p.recv();
    EXPECT_EQ(r["error"]["code"], c.code) << c.line.substr(0, 60);
    EXPECT_EQ(r["id"], c.id) << c.line.substr(0, 60);
    EXPECT_TRUE(r["error"]["message"].is_string());
    EXPECT_FALSE(r.contains("result"));
  }
  // An oversized line arriving in pieces is skipped up to its line feed.
  p.raw(R"({"jsonrpc":"2.0","id":11,"method":"ping","params":{"pad":")" + std::string(700, 'x'));
  // This makes 758 bytes so far, still under the limit of 1000, so there is no answer yet.
  EXPECT_EQ(p.line(50ms), "");
  // Now the line is over the limit: it gets one parse error, and reading resumes with the message
  // after its line feed.
  p.raw(std::string(700, 'x') + "\"}}\n" R"({"jsonrpc":"2.0","id":12,"method":"ping"})" "\n");
  EXPECT_EQ(p.recv()["error"]["code"], mcp::ParseError);
  EXPECT_EQ(p.recv()["id"], 12);
  // Notifications, even unknown or malformed ones, are never answered.
  p.raw(R"({"jsonrpc":"2.0","method":"notifications/whatever"})" "\n");
  p.raw(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":[]}})" "\n");
  p.raw(R"({"jsonrpc":"2.0","id":99,"result":{}})" "\n");
  // The next answer being the one to id 10 shows that the three lines before it produced none.
  EXPECT_EQ(p.call(10, "ping")["id"], 10);
}

TEST_F(ServerTest, NestingIsBoundedBeforeParsing) {
  Peer p(server);
  p.initialize();
  auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const std::string tooDeep = "parse error: nesting deeper than 128 levels";
  struct Case {
    std::string line;
    std::string message;  // empty: refused for anything but its depth
  } cases[] = {
      {nested(128), ""},
      {nested(129), tooDeep},
      {"\xEF\xBB\xBF" + nested(129), tooDeep},
      // Refused at the level too many, before the rest of the line is read.
      {[] {
         std::string s;
         for (int k = 0; k < 129; ++k) s += "{\"a\":";
         return s;
       }(),
       tooDeep},
  };
  for (const auto& c : cases) {
    p.raw(c.line + "\n");
    json r = p.recv();
    if (c.message.empty()) {
      // 128 levels are within the limit. The line is still refused, as an array is no request, so
      // the check is just that depth is not the reason.
      EXPECT_NE(r["error"]["message"], tooDeep) << c.line.size();
    } else {
      EXPECT_EQ(r["error"]["code"], mcp::ParseError) << c.line.size();
      EXPECT_EQ(r["error"]["message"], c.message) << c.line.size();
    }
  }
  // Brackets inside strings are text, however many.
  json echoed = callTool(p, 3, "echo", {{"text", std::string(300, '[')}});
  EXPECT_EQ(echoed["result"]["structuredContent"]["text"], std::string(300, '['));
}

TEST_F(ServerTest, ListsCarryOnlySetMembers) {
  Peer p(server);
  p.initialize();
  json tools = p.call(1, "tools/list")["result"];
  EXPECT_FALSE(hasNullMember(tools));
  EXPECT_FALSE(tools.contains("nextCursor"));
  ASSERT_EQ(tools["tools"].size(), 7u);
  EXPECT_EQ(tools["tools"][0], json::parse(R"({"name":"echo","inputSchema":{"type":"object",
      "properties":{"text":{"type":"string"}},"required":["text"],"additionalProperties":false}})"));
  EXPECT_EQ(tools["tools"][1]["title"], "Slow");
  EXPECT_EQ(tools["tools"][1]["description"], "sleeps");
  EXPECT_EQ(tools["tools"][1]["annotations"], json::parse(R"({"readOnlyHint":true,"openWorldHint":false})"));
  EXPECT_TRUE(tools["tools"][6].contains("outputSchema"));

  json prompts = p.call(2, "prompts/list")["result"];
  EXPECT_EQ(prompts, json::parse(R"({"prompts":[{"name":"greet","description":"Greets","arguments":[
      {"name":"name","description":"who","required":true},{"name":"tone"}]}]})"));
  // The list above offered no further page, so a cursor is refused rather than ignored.
  EXPECT_EQ(p.call(3, "tools/list", {{"cursor", "abc"}})["error"]["code"], mcp::InvalidParams);
}

TEST_F(ServerTest, ToolCallResults) {
  Peer p(server);
  p.initialize();
  // Structured content is sent twice, as an object and as JSON text in content.
  json ok = callTool(p, 1, "echo", {{"text", "hi"}})["result"];
  EXPECT_EQ(ok, json::parse(R"({"content":[{"type":"text","text":"{\"text\":\"hi\"}"}],
      "structuredContent":{"text":"hi"}})"));

  // Arguments that break the schema give a result marked isError, not a protocol error. An unknown
  // tool, arguments that are not an object and a missing name, further down, give InvalidParams.
  json bad = callTool(p, 2, "echo", {{"text", true}})["result"];
  EXPECT_EQ(bad, json::parse(R"({"isError":true,"content":[{"type":"text",
      "text":"validating \"arguments\": property \"text\": want string, got boolean"}]})"));
  json extra = callTool(p, 3, "echo", {{"text", "a"}, {"x", 1}})["result"];
  EXPECT_EQ(extra["content"][0]["text"], "validating \"arguments\": unexpected additional property \"x\"");
  json none = p.call(4, "tools/call", {{"name", "echo"}})["result"];
  EXPECT_EQ(none["content"][0]["text"], "validating \"arguments\": missing properties: \"text\"");

  json failed = callTool(p, 5, "fails", json::object())["result"];
  EXPECT_EQ(failed, json::parse(R"({"isError":true,"content":[{"type":"text","text":"fails failed: no such host"}]})"));

  json thrown = callTool(p, 6, "throws", json::object());
  EXPECT_EQ(thrown["error"]["code"], mcp::InternalError);
  EXPECT_THAT(thrown["error"]["message"].get<std::string>(), HasSubstr("bug"));
  json refused = callTool(p, 7, "refuses", json::object());
  EXPECT_EQ(refused["error"], json::parse(R"({"code":-32602,"message":"bad combination"})"));

  json unknown = callTool(p, 8, "nope", json::object());
  EXPECT_EQ(unknown["error"], json::parse(R"({"code":-32602,"message":"unknown tool \"nope\""})"));
  EXPECT_EQ(p.call(9, "tools/call", {{"name", "echo"}, {"arguments", "text"}})["error"]["code"], mcp::InvalidParams);
  EXPECT_EQ(p.call(10, "tools/call", {{"arguments", json::object()}})["error"]["code"], mcp::InvalidParams);
}

TEST_F(ServerTest, OutputSchemaEnforced) {
  Peer p(server);
  p.initialize();
  EXPECT_EQ(callTool(p, 1, "counts", {{"n", 2.0}})["result"]["structuredContent"]["n"], 2.0);
  json wrong = callTool(p, 2, "counts", {{"n", "two"}});
  EXPECT_EQ(wrong["error"]["code"], mcp::InternalError);
  EXPECT_EQ(wrong["error"]["message"], "validating tool output: property \"n\": want integer, got string");
  // A tool with an output schema that returns no structured content fails the check too.
  json missing = callTool(p, 3, "counts", {{"text", 1}});
  EXPECT_THAT(missing["error"]["message"].get<std::string>(), StartsWith("validating tool output: "));
}

TEST_F(ServerTest, OutputSchemaUncheckedWhenOff) {
  // Needs its own server, since the fixture's checks output. The declared integer goes out as the
  // string "two".
  mcp::Options o = options();
  o.validateOutput = false;
  mcp::Server s(o);
  s.addTool({
      .name = "counts",
      .inputSchema = {{"type", "object"}},
      .outputSchema = {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}},
      .handler = [](const ctx::Context&, const json&) { return mcp::CallResult::structured({{"n", "two"}}); },
  });
  Peer p(s);
  p.initialize();
  EXPECT_EQ(callTool(p, 1, "counts", json::object())["result"]["structuredContent"]["n"], "two");
}

TEST_F(ServerTest, CallsRunConcurrentlyWhileReaderAnswers) {
  Peer p(server);
  p.initialize();
  for (int i = 1; i <= 3; ++i) p.request(i, "tools/call", {{"name", "meet"}, {"arguments", json::object()}});
  // Answers can come in any order, so the ids are gathered in a set.
  std::set<int> ids;
  for (int i = 0; i < 3; ++i) {
    json r = p.recv();
    EXPECT_EQ(r["result"]["content"][0]["text"], "met");
    ids.insert(r["id"].get<int>());
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3}));

  // With every worker busy, the reader still answers at once.
  for (int i = 11; i <= 13; ++i) p.request(i, "tools/call", {{"name", "slow"}, {"arguments", {{"ms", 100000}}}});
  // The three meet calls have already raised started to 3, so three slow ones bring it to 6.
  ASSERT_TRUE(probe.waitFor([](Probe& pr) { return pr.started >= 6; }));
  // The three sleepers hold back their answers for 100 seconds, so the next line is the ping's.
  EXPECT_EQ(p.call("live", "ping")["id"], "live");
  EXPECT_EQ(p.call(14, "tools/list")["id"], 14);
  // A second call under an id still running is refused.
  EXPECT_EQ(callTool(p, 11, "echo", {{"text", "x"}})["error"]["code"], mcp::InvalidRequest);
}

TEST_F(ServerTest, CancelledCallGetsNoAnswer) {
  Peer p(server);
  p.initialize();
  p.request("slow-1", "tools/call", {{"name", "slow"}, {"arguments", {{"ms", 100000}}}});
  ASSERT_TRUE(probe.waitFor([](Probe& pr) { return pr.started == 1; }));
  p.notify("notifications/cancelled", {{"requestId", "slow-1"}, {"reason", "user pressed stop"}});
  ASSERT_TRUE(probe.waitFor([](Probe& pr) { return pr.cancelled == 1; }));
  // Cancelling something unknown or already answered is harmless.
  p.notify("notifications/cancelled", {{"requestId", 12345}});
  // Gives a stray answer time to appear; the ping's would then not be the next line.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(p.call("after", "ping")["id"], "after");
  EXPECT_EQ(p.line(100ms), "");
  // The id is free again once the call is gone.
  EXPECT_EQ(callTool(p, "slow-1", "slow", {{"ms", 0}})["result"]["content"][0]["text"], "slept");
}

TEST_F(ServerTest, QueuedCallCancelledBeforeItRunsAndQueueIsBounded) {
  mcp::Options o = options();
  o.workers = 1;
  // Counts running and waiting calls together: with call 1 blocked and call 2 queued, call 4 is
  // over the limit and refused at once.
  o.maxPendingCalls = 2;
  mcp::Server s(o);
  std::atomic<int> runs{0};
  // Holds the one worker until the test lets go. The future is shared because more than one call
  // may wait on it.
  std::promise<void> release;
  auto released = release.get_future().share();
  s.addTool({
      .name = "block",
      .inputSchema = {{"type", "object"}},
      .handler =
          [&](const ctx::Context&, const json&) {
            ++runs;
            released.wait();
            return mcp::CallResult::text("done");
          },
  });
  Peer p(s);
  p.initialize();
  p.request(1, "tools/call", {{"name", "block"}});
  p.request(2, "tools/call", {{"name", "block"}});
  json busy = p.call(4, "tools/call", {{"name", "block"}});
  EXPECT_EQ(busy["error"]["code"], mcp::InternalError);
  EXPECT_THAT(busy["error"]["message"].get<std::string>(), HasSubstr("busy"));
  p.notify("notifications/cancelled", {{"requestId", 2}});
  // Lines are read in order, so this answer shows that the cancellation was handled before call 1
  // frees the worker.
  EXPECT_EQ(p.call(3, "ping")["id"], 3);
  release.set_value();
  EXPECT_EQ(p.recv()["id"], 1);
  EXPECT_EQ(p.line(200ms), "");
  EXPECT_EQ(runs.load(), 1);
}

// A client may write its calls and close its side at once: the calls it
// sent are finished (each by its own deadline) and answered before serve
// returns. The gate opens only once the server has seen the end of input,
// so a server that cancels at end of input never answers.
TEST_F(ServerTest, EndOfInputFinishesTheCallsAlreadyRead) {
  mcp::Options o = options();
  o.callTimeout = 200ms;  // the slow call's own deadline
  std::mutex mu;
  std::condition_variable cv;
  bool sawEnd = false;
  // The test waits for a message that contains "end of input", so rewording that log line in the
  // server would break it.
  o.log = [&](mcp::LogLevel, std::string_view msg, const std::vector<mcp::LogAttr>&) {
    std::lock_guard<std::mutex> g(mu);
    if (msg.find("end of input") != std::string_view::npos) sawEnd = true;
    cv.notify_all();
  };
  mcp::Server s(o);
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  s.addTool({
      .name = "gate",
      .inputSchema = {{"type", "object"}},
      .handler =
          [&](const ctx::Context&, const json&) {
            probe.bump(&Probe::started);
            opened.wait();
            return mcp::CallResult::text("through");
          },
  });
  s.addTool({
      .name = "slow",
      .inputSchema = {{"type", "object"}},
      .handler =
          [&](const ctx::Context& c, const json&) {
            probe.bump(&Probe::started);
            c.wait();  // ends at the call's deadline
            // Tells the call's own deadline, which is expected, from a cancellation brought on by
            // the end of input.
            return mcp::CallResult::text(errs::is(c.err(), ctx::DeadlineExceeded) ? "deadline" : "cancelled");
          },
  });
  Peer p(s);
  // Opens the gate however the test ends, before the peer waits for serve.
  struct Opener {
    std::promise<void>& p;
    // set_value throws when called twice, and the destructor calls again after the normal path, so
    // done remembers the first call.
    bool done = false;
    void operator()() {
      if (!done) p.set_value();
      done = true;
    }
    ~Opener() { (*this)(); }
  } opener{open};
  p.initialize();
  p.request(1, "tools/call", {{"name", "gate"}});
  p.request(2, "tools/call", {{"name", "slow"}});
  // Both calls are in their handlers before the input closes, so neither can be one that was still
  // unread.
  ASSERT_TRUE(probe.waitFor([](Probe& pr) { return pr.started == 2; }));
  p.closeInput();
  {
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, replyWait, [&] { return sawEnd; })) << "the calls were not awaited";
  }
  opener();
  std::map<int, std::string> answers;
  for (int i = 0; i < 2; ++i) {
    json r = p.recv();
    // recv has reported the failure already, and converting a null id to int would throw.
    if (r.is_null()) break;
    answers[r["id"].get<int>()] = r["result"]["content"][0]["text"];
  }
  EXPECT_EQ(answers, (std::map<int, std::string>{{1, "through"}, {2, "deadline"}}));
  auto end = p.finished();
  ASSERT_TRUE(end.has_value()) << "serve did not return after end of input";
  EXPECT_FALSE(*end) << end->message();
}

// Nothing pending: end of input returns at once.
TEST_F(ServerTest, EndOfInputReturns) {
  Peer p(server);
  p.initialize();
  EXPECT_EQ(p.call(1, "ping")["id"], 1);
  p.closeInput();
  auto end = p.finished();
  ASSERT_TRUE(end.has_value()) << "serve did not return after end of input";
  EXPECT_FALSE(*end) << end->message();
}

TEST(ServerEnd, PeerThatStopsReadingCannotHoldTheServer) {
  mcp::Options o;
  o.keepAlive = 0ms;
  // With pings off, this limit is what frees the server from the blocked write.
  o.endOfInputWrite = 50ms;
  mcp::Server s(o);
  std::atomic<bool> answered{false};
  s.addTool({
      .name = "big",
      .inputSchema = {{"type", "object"}},
      .handler =
          [&](const ctx::Context&, const json&) {
            answered = true;
            // 1 << 20 is 1048576 bytes; a Linux pipe holds 65536 by default.
            return mcp::CallResult::text(std::string(1 << 20, 'x'));
          },
  });
  Peer p(s);
  p.initialize();
  p.request(1, "tools/call", {{"name", "big"}});
  // The answer is far larger than a pipe holds and nobody reads it.
  while (!answered) std::this_thread::sleep_for(5ms);
  // The handler sets answered before its result is written, so the writer gets time to fill the
  // pipe and block.
  std::this_thread::sleep_for(50ms);
  p.closeInput();
  auto end = p.finished();
  ASSERT_TRUE(end.has_value()) << "serve stayed blocked writing to a peer that does not read";
  EXPECT_FALSE(*end) << end->message();
}

TEST_F(ServerTest, ParentCancelEndsServe) {
  ctx::Context parent = ctx::withCancel(ctx::background());
  Peer p(server, parent);
  p.initialize();
  // The input is still open here, so the cancellation alone has to end serve, and the error must
  // say so.
  parent.cancel();
  auto end = p.finished();
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(errs::is(*end, ctx::Canceled));
}

TEST_F(ServerTest, ClosedOutputEndsServeWithoutSignal) {
  Peer p(server);
  // With the reading end gone, a write fails with EPIPE and raises SIGPIPE, which by default would
  // kill the test process. ping will do as the request, since it needs no handshake.
  p.closeOutput();
  p.request(1, "ping");
  auto end = p.finished();
  ASSERT_TRUE(end.has_value());
  EXPECT_THAT(end->message(), HasSubstr("writing output"));
}

TEST(KeepAlive, PingsAndClosesWhenUnanswered) {
  mcp::Options o;
  o.info = {"k", "", "1", ""};
  o.keepAlive = 40ms;
  o.keepAliveTimeout = 5s;  // the test's answers must beat it even on a loaded machine
  std::vector<std::string> warnings;
  std::mutex mu;
  o.log = [&](mcp::LogLevel l, std::string_view m, const std::vector<mcp::LogAttr>&) {
    std::lock_guard<std::mutex> g(mu);
    // Kept under mu, because the callback can run on another thread than the one that reads the
    // list at the end.
    if (l == mcp::LogLevel::Warn) warnings.emplace_back(m);
  };
  mcp::Server s(o);
  Peer p(s);
  p.initialize();
  std::set<json> seen;
  // The session must outlive three pings, answered with a result, an error and a result.
  for (int i = 0; i < 3; ++i) {
    json ping = p.recv();
    ASSERT_EQ(ping["method"], "ping");
    EXPECT_TRUE(ping["id"].is_number_integer());
    EXPECT_FALSE(ping.contains("params"));
    EXPECT_TRUE(seen.insert(ping["id"]).second) << "ping ids repeat";
    // Error answers count as a sign of life too.
    json answer = {{"jsonrpc", "2.0"}, {"id", ping["id"]}};
    if (i == 1) {
      answer["error"] = {{"code", -32601}, {"message", "no"}};
    } else {
      answer["result"] = json::object();
    }
    p.send(answer);
  }
  // Now stay silent: the next ping goes unanswered and the session ends.
  EXPECT_EQ(p.recv()["method"], "ping");
  auto end = p.finished();
  ASSERT_TRUE(end.has_value());
  EXPECT_THAT(end->message(), HasSubstr("keep-alive"));
  std::lock_guard<std::mutex> g(mu);
  // One warning in all: the three answered pings must not have caused any.
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(KeepAlive, PeerThatStopsReadingIsDropped) {
  mcp::Options o;
  o.keepAlive = 50ms;
  o.keepAliveTimeout = 200ms;
  mcp::Server s(o);
  s.addTool({
      .name = "big",
      .inputSchema = {{"type", "object"}},
      .handler = [](const ctx::Context&, const json&) { return mcp::CallResult::text(std::string(1 << 20, 'x')); },
  });
  Peer p(s);
  p.initialize();
  // The answer fills the pipe and the writer blocks; the ping cannot go out.
  p.request(1, "tools/call", {{"name", "big"}});
  // Nothing is read and the input stays open, so it is left to the keep-alive to end the session.
  auto end = p.finished();
  ASSERT_TRUE(end.has_value()) << "a peer that reads nothing kept the session open";
  EXPECT_THAT(end->message(), HasSubstr("keep-alive"));
}

TEST_F(ServerTest, Prompts) {
  Peer p(server);
  p.initialize();
  json got = p.call(1, "prompts/get", {{"name", "greet"}, {"arguments", {{"name", "Ann"}}}});
  EXPECT_EQ(got["result"], json::parse(R"({"messages":[{"role":"user","content":{"type":"text","text":"Hello Ann"}}]})"));
  struct Case {
    json params;
    std::string message;
  } cases[] = {
      {{{"name", "greet"}}, "prompt \"greet\": missing required arguments: \"name\""},
      {{{"name", "greet"}, {"arguments", {{"name", 3}}}}, "prompt \"greet\": argument \"name\" must be a string"},
      {{{"name", "nope"}}, "unknown prompt \"nope\""},
      {{{"name", "greet"}, {"arguments", {{"name", "A"}, {"tone", "rude"}}}}, "be nice"},
  };
  int id = 2;
  for (const auto& c : cases) {
    // The first three rows are refused before the handler runs. The last is the handler's own
    // rpcError, and it reaches the client in the same form.
    json r = p.call(id++, "prompts/get", c.params);
    EXPECT_EQ(r["error"]["code"], mcp::InvalidParams) << c.params;
    EXPECT_EQ(r["error"]["message"], c.message);
  }
}

TEST(Registration, RefusesWhatTheProtocolCannotCarry) {
  auto handler = [](const ctx::Context&, const json&) { return mcp::CallResult::text(""); };
  json ok = {{"type", "object"}};
  struct Case {
    mcp::Tool tool;
    const char* why;
  } cases[] = {
      {{.name = "", .inputSchema = ok, .handler = handler}, "a tool name is"},
      {{.name = "has space", .inputSchema = ok, .handler = handler}, "a tool name is"},
      {{.name = std::string(129, 'a'), .inputSchema = ok, .handler = handler}, "a tool name is"},
      {{.name = "dup", .inputSchema = ok, .handler = handler}, "already added"},
      {{.name = "nohandler", .inputSchema = ok}, "no handler"},
      {{.name = "arr", .inputSchema = {{"type", "array"}}, .handler = handler}, "\"type\": \"object\""},
      {{.name = "ref", .inputSchema = {{"type", "object"}, {"$ref", "#/x"}}, .handler = handler}, "\"$ref\""},
      {{.name = "out", .inputSchema = ok, .outputSchema = {{"type", "string"}}, .handler = handler}, "output schema"},
  };
  mcp::Server s(mcp::Options{});
  // Gives the "dup" row its clash; the other rows fail on their own.
  s.addTool({.name = "dup", .inputSchema = ok, .handler = handler});
  for (auto& c : cases) {
    try {
      s.addTool(c.tool);
      ADD_FAILURE() << "accepted " << c.tool.name;
    } catch (const errs::Failure& f) {
      EXPECT_THAT(f.error().message(), HasSubstr(c.why));
    }
  }
  auto ph = [](const ctx::Context&, const std::map<std::string, std::string>&) { return mcp::GetPromptResult{}; };
  s.addPrompt({.name = "p", .handler = ph});
  EXPECT_THROW(s.addPrompt({.name = "p", .handler = ph}), errs::Failure);
  EXPECT_THROW(s.addPrompt({.name = "q", .arguments = {{"a", "", true}, {"a", "", false}}, .handler = ph}),
               errs::Failure);
}

}  // namespace

namespace {

TEST_F(ServerTest, DirectCallsMatchTheWire) {
  // The in-process entry points answer what a request over the wire would.
  EXPECT_EQ(server.listTools()["tools"].size(), 7u);
  EXPECT_EQ(server.listPrompts()["prompts"][0]["name"], "greet");
  ctx::Context c;
  EXPECT_EQ(server.callTool(c, "echo", {{"text", "x"}})["structuredContent"], json::parse(R"({"text":"x"})"));
  // As on the wire, bad arguments come back as a result with isError set, while the cases below
  // throw.
  EXPECT_EQ(server.callTool(c, "echo", json::object())["isError"], true);
  EXPECT_EQ(server.getPrompt(c, "greet", {{"name", "Bo"}})["messages"][0]["content"]["text"], "Hello Bo");
  struct Case {
    std::function<void()> call;
    int code;
    const char* message;
  } cases[] = {
      {[&] { server.callTool(c, "nope", json::object()); }, mcp::InvalidParams, "unknown tool \"nope\""},
      {[&] { server.callTool(c, "counts", {{"n", "x"}}); }, mcp::InternalError,
       "validating tool output: property \"n\": want integer, got string"},
      {[&] { server.getPrompt(c, "greet", json::object()); }, mcp::InvalidParams,
       "prompt \"greet\": missing required arguments: \"name\""},
  };
  for (const auto& k : cases) {
    try {
      k.call();
      ADD_FAILURE() << "no error for " << k.message;
    } catch (const errs::Failure& f) {
      // errs::as gives null when the failure holds no RPCError, so the assertion has to come
      // before the code is read.
      auto* rpc = errs::as<mcp::RPCError>(f.error());
      ASSERT_NE(rpc, nullptr);
      EXPECT_EQ(rpc->code(), k.code);
      EXPECT_EQ(f.error().message(), k.message);
    }
  }
}

// Calls that wait on a slow Console run side by side, and a call that needs
// none is answered while they wait. No clock is involved: the fake Console
// holds every call until all of them are in flight at once.
TEST(Concurrency, SlowCallsDoNotHoldUpOthers) {
  constexpr int slow = 12;  // more than any small fixed pool
  mcp::Options o;
  o.info = {"demo", "", "0.1.0", ""};
  o.keepAlive = 0ms;
  mcp::Server s(o);
  Probe probe;
  // One set_value releases all twelve handlers together through the shared future.
  std::promise<void> consoleAnswers;
  auto answered = consoleAnswers.get_future().share();
  s.addTool({
      .name = "console",
      .inputSchema = objectSchema(json::object()),
      .handler =
          [&](const ctx::Context&, const json&) {
            probe.bump(&Probe::started);
            answered.wait();
            return mcp::CallResult::text("answered");
          },
  });
  s.addTool({
      .name = "local",
      .inputSchema = objectSchema(json::object()),
      .handler = [](const ctx::Context&, const json&) { return mcp::CallResult::text("quick"); },
  });
  Peer p(s);
  p.initialize();
  for (int i = 1; i <= slow; ++i) p.request(i, "tools/call", {{"name", "console"}, {"arguments", json::object()}});
  // An expectation rather than an assertion: returning here would skip set_value, and the Peer's
  // destructor would wait for handlers that are still held.
  EXPECT_TRUE(probe.waitFor([&](Probe& pr) { return pr.started == slow; })) << "only " << probe.started << " ran";
  // The twelve are still held, so the next line can be just this call's answer.
  json quick = p.call("q", "tools/call", {{"name", "local"}, {"arguments", json::object()}});
  EXPECT_EQ(quick["id"], "q");
  EXPECT_EQ(quick["result"]["content"][0]["text"], "quick");
  consoleAnswers.set_value();
  std::set<int> ids;
  for (int i = 0; i < slow; ++i) ids.insert(p.recv()["id"].get<int>());
  EXPECT_EQ(ids.size(), static_cast<size_t>(slow));
}

TEST(Concurrency, EachCallHasItsOwnDeadline) {
  mcp::Options o;
  o.info = {"demo", "", "0.1.0", ""};
  o.keepAlive = 0ms;
  o.callTimeout = 20ms;
  mcp::Server s(o);
  s.addTool({
      .name = "hang",
      .inputSchema = objectSchema(json::object()),
      .handler =
          [](const ctx::Context& c, const json&) {
            // A Console that never answers: only the call's own deadline
            // ends the wait.
            bool full = c.sleep(std::chrono::hours(1));
            // The handler returns normally after its deadline and its answer is still sent, unlike
            // after a cancellation by the client.
            return mcp::CallResult::text(full ? "slept" : c.err().message());
          },
  });
  Peer p(s);
  p.initialize();
  json r = p.call(1, "tools/call", {{"name", "hang"}, {"arguments", json::object()}});
  EXPECT_THAT(r["result"]["content"][0]["text"].get<std::string>(), HasSubstr("deadline"));
}

}  // namespace
