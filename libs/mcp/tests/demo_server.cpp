// A sample MCP server on standard input and output, with one tool for each
// behaviour the protocol tests look at. Flags:
//   --keepalive-ms N        ping the client every N ms (0: never; default 30000)
//   --no-validate-output    leave output-schema checks to the client
//   --workers N             calls running at once (default 64)
//   --call-timeout-ms N     each call's own deadline (0: none; the default)
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ctx/signals.h"
#include "mcp/prompt.h"
#include "mcp/rpc.h"
#include "mcp/http.h"
#include "mcp/server.h"
#include "mcp/tool.h"

using nlohmann::json;

namespace {

// Raised by the slow tool's handler on worker threads and read by the stats tool, hence atomic.
// They count for the whole process.
std::atomic<int> slowStarted{0};
std::atomic<int> slowCancelled{0};

// Callers with the same key wait until `parties` of them have arrived, so a
// call only succeeds when the server runs that many at once.
struct Rendezvous {
  std::mutex mu;
  std::condition_variable cv;
  // Arrivals so far under each key, guarded by mu. Nothing lowers a count, so each meeting wants a
  // key of its own.
  std::map<std::string, int> arrived;

  // Counts the caller in, then waits until enough have arrived, its context ends or ten seconds
  // pass. With parties 2, the first caller makes the count 1 and sleeps; the second makes it 2,
  // wakes the first and finds its own condition already true, so both return true.
  bool meet(const ctx::Context& c, const std::string& key, int parties) {
    // Registered before mu is taken, because the callback locks mu itself and would deadlock if it
    // ran on this thread under the lock. It needs that lock: a notify that fell between a waiter's
    // check of c.done() and its going to sleep would be lost.
    auto reg = c.onDone([this] {
      std::lock_guard<std::mutex> g(mu);
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu);
    ++arrived[key];
    cv.notify_all();
    bool ok = cv.wait_for(lk, std::chrono::seconds(10), [&] { return arrived[key] >= parties || c.done(); });
    // A wait that ended through cancellation also leaves ok true, so the context is looked at
    // again: a cancelled caller gets false even when everyone came.
    return ok && !c.done();
  }
};
Rendezvous rendezvous;

void addTools(mcp::Server& s) {
  s.addTool({
      .name = "echo",
      .title = "Echo",
      .description = "Returns the text, repeated and upper-cased on request.",
      .inputSchema = {{"type", "object"},
                      {"properties",
                       {{"text", {{"type", "string"}, {"maxLength", 1000}, {"description", "what to echo"}}},
                        {"times", {{"type", "integer"}, {"minimum", 1}, {"maximum", 5}}},
                        {"upper", {{"type", "boolean"}}}}},
                      {"required", {"text"}},
                      {"additionalProperties", false}},
      .outputSchema = {{"type", "object"},
                       {"properties", {{"text", {{"type", "string"}}}}},
                       {"required", {"text"}},
                       {"additionalProperties", false}},
      .annotations = mcp::ToolAnnotations{.title = "Echo", .readOnlyHint = true},
      .handler =
          [](const ctx::Context&, const json& args) {
            // Arguments are checked against the schema before the handler runs, so text is present
            // and a string. With 1000 characters and 5 repeats at most, out stays within 5000
            // characters.
            std::string text = args["text"];
            std::string out;
            for (int i = 0; i < args.value("times", 1); ++i) out += text;
            if (args.value("upper", false)) {
              // toupper wants an unsigned char value, and a byte above 127 is negative where char
              // is signed. In the C locale just a to z change, so multi-byte characters pass
              // through whole.
              for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            return mcp::CallResult::structured({{"text", out}});
          },
  });
  s.addTool({
      .name = "add",
      .title = "Add two numbers",
      .description = "Adds a and b.",
      .inputSchema = {{"type", "object"},
                      {"properties", {{"a", {{"type", "number"}}}, {"b", {{"type", "number"}}}}},
                      {"required", {"a", "b"}},
                      {"additionalProperties", false}},
      .outputSchema = {{"type", "object"}, {"properties", {{"sum", {{"type", "number"}}}}}, {"required", {"sum"}}},
      .annotations = mcp::ToolAnnotations{.readOnlyHint = true, .idempotentHint = true},
      .handler =
          [](const ctx::Context&, const json& args) {
            return mcp::CallResult::structured({{"sum", args["a"].get<double>() + args["b"].get<double>()}});
          },
  });
  s.addTool({
      .name = "slow",
      .title = "Sleep",
      .description = "Sleeps for ms milliseconds unless cancelled.",
      .inputSchema = {{"type", "object"},
                      {"properties", {{"ms", {{"type", "integer"}, {"minimum", 0}, {"maximum", 600000}}}}},
                      {"required", {"ms"}},
                      {"additionalProperties", false}},
      .outputSchema = nullptr,
      .annotations = std::nullopt,
      .handler =
          [](const ctx::Context& c, const json& args) {
            ++slowStarted;
            int ms = args["ms"];
            // sleep returns false when the context ends first. The count goes up before raise,
            // since raise throws and nothing after it runs.
            if (!c.sleep(std::chrono::milliseconds(ms))) {
              ++slowCancelled;
              errs::raise(c.err());
            }
            return mcp::CallResult::structured({{"slept_ms", ms}});
          },
  });
  s.addTool({
      .name = "rendezvous",
      .title = "Meet other calls",
      .description = "Waits until `parties` calls with the same key are running at once (10 s limit).",
      .inputSchema = {{"type", "object"},
                      {"properties",
                       {{"key", {{"type", "string"}, {"minLength", 1}}},
                        {"parties", {{"type", "integer"}, {"minimum", 1}, {"maximum", 16}}}}},
                      {"required", {"key", "parties"}},
                      {"additionalProperties", false}},
      .outputSchema = nullptr,
      .annotations = std::nullopt,
      .handler =
          [](const ctx::Context& c, const json& args) {
            std::string key = args["key"];
            int parties = args["parties"];
            // A timeout and a cancellation both come back as false, and both are answered with an
            // error result rather than a thrown failure.
            if (!rendezvous.meet(c, key, parties)) {
              return mcp::CallResult::error("rendezvous " + key + ": the other calls never arrived");
            }
            return mcp::CallResult::structured({{"key", key}, {"parties", parties}});
          },
  });
  // The empty properties have to be spelled json::object(), since a bare pair of braces would put
  // a JSON null there.
  s.addTool({
      .name = "stats",
      .title = "Counters",
      .description = "How many slow calls started and how many saw their cancellation.",
      .inputSchema = {{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}},
      .outputSchema = {{"type", "object"},
                       {"properties",
                        {{"slow_started", {{"type", "integer"}}}, {"slow_cancelled", {{"type", "integer"}}}}},
                       {"required", {"slow_started", "slow_cancelled"}}},
      .annotations = mcp::ToolAnnotations{.readOnlyHint = true},
      .handler =
          [](const ctx::Context&, const json&) {
            return mcp::CallResult::structured(
                {{"slow_started", slowStarted.load()}, {"slow_cancelled", slowCancelled.load()}});
          },
  });
  // Sends the string "three" where the schema wants an integer. With output checks on, the client
  // gets an internal error in place of the result; with --no-validate-output the mismatch reaches
  // it.
  s.addTool({
      .name = "broken_output",
      .title = "Breaks its output schema",
      .description = "Declares an integer count and returns a string.",
      .inputSchema = {{"type", "object"}, {"additionalProperties", false}},
      .outputSchema = {{"type", "object"}, {"properties", {{"count", {{"type", "integer"}}}}}, {"required", {"count"}}},
      .annotations = std::nullopt,
      .handler = [](const ctx::Context&, const json&) { return mcp::CallResult::structured({{"count", "three"}}); },
  });
  s.addTool({
      .name = "fail",
      .title = "Always fails",
      .description = "Fails with a tool error.",
      .inputSchema = {{"type", "object"}, {"additionalProperties", false}},
      .outputSchema = nullptr,
      .annotations = mcp::ToolAnnotations{.destructiveHint = false, .openWorldHint = false},
      .handler = [](const ctx::Context&, const json&) -> mcp::CallResult {
        // raise throws, so the lambda has no return statement and needs its return type written
        // out, or it would be deduced as void. The client sees this text in a result marked
        // isError.
        errs::raise("fail failed: on purpose\nfix: call echo instead");
      },
  });
}

void addPrompts(mcp::Server& s) {
  s.addPrompt({
      .name = "greet",
      .title = "Greet someone",
      .description = "Asks the assistant to greet a person.",
      .arguments = {{"name", "who to greet", true}, {"style", "formal or casual", false}},
      .handler =
          [](const ctx::Context&, const std::map<std::string, std::string>& args) {
            // style is optional and falls back to casual. The argument list cannot express the two
            // allowed values, so they are checked by hand.
            std::string style = args.count("style") ? args.at("style") : "casual";
            if (style != "formal" && style != "casual") {
              errs::raise(mcp::rpcError(mcp::InvalidParams, "style must be formal or casual, not " + style));
            }
            // name is declared required, and a request without it is refused before the handler
            // runs. Ann with no style gives "Greet Ann in a casual way."
            return mcp::GetPromptResult{
                .description = "A " + style + " greeting",
                .messages = {{"user", "Greet " + args.at("name") + " in a " + style + " way."},
                             {"assistant", "Understood."}},
            };
          },
  });
}

const char* levelName(mcp::LogLevel l) {
  switch (l) {
    case mcp::LogLevel::Debug:
      return "DEBUG";
    case mcp::LogLevel::Info:
      return "INFO";
    case mcp::LogLevel::Warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

}  // namespace

int main(int argc, char** argv) {
  ctx::SignalScope signals;
  mcp::Options opts;
  opts.info = {"mcp-demo", "MCP demo server", "1.2.3", "https://example.com/mcp-demo"};
  opts.instructions = "A server for protocol tests. Call echo first.";
  opts.validateOutput = true;
  // Declared outside the block that builds the server, so the mutex the log callback refers to is
  // still there when the server goes away.
  std::mutex logMu;
  // Goes to standard error because standard output carries the protocol. The lock keeps lines from
  // different threads whole, and dumping through json quotes and escapes each value, so a message
  // with a line feed in it still takes up one line.
  opts.log = [&logMu](mcp::LogLevel level, std::string_view msg, const std::vector<mcp::LogAttr>& attrs) {
    std::lock_guard<std::mutex> g(logMu);
    std::string line = std::string("level=") + levelName(level) + " msg=" + json(std::string(msg)).dump();
    for (const auto& a : attrs) line += " " + a.key + "=" + json(a.value).dump();
    std::cerr << line << std::endl;
  };
  std::string httpAddr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The value is taken by stepping i past it. A flag that comes last without its value fails the
    // i + 1 < argc test, falls through to the usage text and exits with 2.
    if (a == "--keepalive-ms" && i + 1 < argc) {
      opts.keepAlive = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (a == "--workers" && i + 1 < argc) {
      opts.workers = std::atoi(argv[++i]);
    } else if (a == "--call-timeout-ms" && i + 1 < argc) {
      opts.callTimeout = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (a == "--no-validate-output") {
      opts.validateOutput = false;
    } else if (a == "--http" && i + 1 < argc) {
      httpAddr = argv[++i];
    } else {
      std::cerr << "usage: mcp_demo_server [--keepalive-ms N] [--workers N] [--call-timeout-ms N] "
                   "[--no-validate-output] [--http 127.0.0.1:PORT]\n";
      return 2;
    }
  }
  try {
    mcp::Server server(opts);
    addTools(server);
    addPrompts(server);
    if (httpAddr.empty()) {
      server.serve(signals.context(), STDIN_FILENO, STDOUT_FILENO);
    } else {
      // Over HTTP the key comes from the environment, and the address is
      // printed on standard output for the test to read.
      mcp::HttpOptions http;
      // The last colon splits host from port, so an IPv6 address keeps its own: [::1]:8765 gives
      // the host [::1] and the port 8765.
      auto colon = httpAddr.rfind(':');
      http.host = httpAddr.substr(0, colon);
      http.port = std::atoi(httpAddr.c_str() + colon + 1);
      const char* key = std::getenv("MCP_DEMO_KEY");
      http.key = key ? key : "";
      mcp::HttpServer hs(server, http);
      // Printed once the HttpServer is built and before serve blocks. endl flushes it, because
      // output to a pipe is buffered and the reader would otherwise keep waiting.
      std::cout << "listening on " << hs.url() << std::endl;
      hs.serve(signals.context());
    }
  } catch (const errs::Failure& f) {
    std::cerr << "mcp_demo_server: " << f.error().message() << std::endl;
    return 1;
  }
  return 0;
}
