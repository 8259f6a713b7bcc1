#include "session.h"

#include <fmt/format.h>

#include "jsonio/scanner.h"
#include "mcp/rpc.h"
#include "strs/strs.h"

namespace mcp::detail {

using nlohmann::json;

namespace {

bool validId(const json& id) { return id.is_string() || id.is_number_integer(); }

// The parser's exception text without its "[json.exception....] " tag.
std::string parseDetail(const std::exception& e) {
  std::string_view w = e.what();
  if (auto p = w.find("] "); p != std::string_view::npos && w.substr(0, 1) == "[") w.remove_prefix(p + 2);
  return std::string(w);
}

}  // namespace

Session::Session(const Server::Registry& reg, const Options& opts, json toolList, json promptList,
                 const ctx::Context& parent, int in, int out)
    : reg_(reg),
      opts_(opts),
      parent_(parent),
      root_(ctx::withCancel(parent)),
      alive_(ctx::withCancel(root_)),
      out_(out),
      wake_(std::make_shared<WakePipe>()),
      reader_(in, wake_, opts.maxMessageBytes),
      toolList_(std::move(toolList)),
      promptList_(std::move(promptList)),
      pings_(std::make_shared<PingState>()) {
  // The callbacks hold what they touch: a cancel racing with teardown may
  // still run them after this session is gone.
  wakeReg_ = root_.onDone([w = wake_] { w->wake(); });
  pingReg_ = alive_.onDone([ps = pings_] {
    std::lock_guard<std::mutex> g(ps->mu);
    ps->closed = true;
    ps->cv.notify_all();
  });
  drainReg_ = root_.onDone([this] {
    std::lock_guard<std::mutex> g(drainMu_);
    drainCv_.notify_all();
  });
}

Session::~Session() {
  shutdown();
  drainReg_.reset();
}

void Session::shutdown() {
  root_.cancel();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(queueMu_);
    stopping_ = true;
    workers.swap(workers_);
  }
  queueCv_.notify_all();
  for (auto& w : workers) {
    if (w.joinable()) w.join();
  }
  if (keepAlive_.joinable()) keepAlive_.join();
}

void Session::run() {
  LineReader::Line line;
  bool ended = false;
  try {
    while (!root_.done()) {
      auto st = reader_.next(line);
      ended = st == LineReader::Status::End;
      if (st != LineReader::Status::Line) break;
      if (line.tooLong) {
        sendError(nullptr, ParseError, fmt::format("parse error: message longer than {} bytes", opts_.maxMessageBytes));
        continue;
      }
      try {
        handleLine(line.text);
      } catch (const errs::Failure&) {
        throw;
      } catch (const std::exception& e) {
        // One bad message must not end the session.
        log(LogLevel::Error, "message dropped", {{"error", e.what()}});
      }
    }
  } catch (const errs::Failure& f) {
    fail(f.error());
  }
  // A client may write its calls and close its side at once (a script, a
  // pipe): the calls it sent are still owed their answers.
  if (ended && !root_.done()) finishCalls();
  shutdown();

  {
    std::lock_guard<std::mutex> g(failMu_);
    if (failure_) errs::raise(failure_);
  }
  if (parent_.done()) errs::raise(parent_.err());
}

void Session::finishCalls() {
  alive_.cancel();
  std::unique_lock<std::mutex> lk(drainMu_);
  if (unanswered_ == 0) return;
  log(LogLevel::Debug, "end of input: finishing the calls already read", {{"calls", std::to_string(unanswered_)}});
  // Each call ends by itself or at its own deadline; a cancel from outside
  // (the parent, a failed write) ends the wait.
  drainCv_.wait(lk, [&] { return working_ == 0 || root_.done(); });
  if (!drainCv_.wait_for(lk, opts_.endOfInputWrite, [&] { return unanswered_ == 0 || root_.done(); })) {
    log(LogLevel::Warn, "end of input: the peer did not take the last answers; dropping them",
        {{"answers", std::to_string(unanswered_)}});
  }
}

void Session::handleLine(const std::string& line) {
  if (strs::trim(line).empty()) return;
  // Deeper documents are refused before parsing: the parser copes, but
  // code that later walks a value recursively would not.
  if (jsonio::nestsTooDeep(line)) {
    sendError(nullptr, ParseError, fmt::format("parse error: nesting deeper than {} levels", jsonio::kMaxDepth));
    return;
  }
  json msg;
  try {
    msg = json::parse(line);
  } catch (const json::exception& e) {  // also out_of_range: numbers like 1e400
    std::string detail = parseDetail(e);
    sendError(nullptr, ParseError, strs::hasPrefix(detail, "parse error") ? detail : "parse error: " + detail);
    return;
  }
  if (msg.is_array()) {
    sendError(nullptr, InvalidRequest, "invalid request: batches are not supported");
    return;
  }
  if (!msg.is_object()) {
    sendError(nullptr, InvalidRequest, "invalid request: a message must be a JSON object");
    return;
  }
  auto idIt = msg.find("id");
  bool hasId = idIt != msg.end();
  json id = hasId && validId(*idIt) ? *idIt : json(nullptr);
  auto ver = msg.find("jsonrpc");
  if (ver == msg.end() || *ver != "2.0") {
    sendError(id, InvalidRequest, "invalid request: \"jsonrpc\" must be \"2.0\"");
    return;
  }
  auto methodIt = msg.find("method");
  if (methodIt == msg.end()) {
    if (hasId && (msg.contains("result") || msg.contains("error"))) {
      handleResponse(msg);
    } else {
      sendError(id, InvalidRequest, "invalid request: missing \"method\"");
    }
    return;
  }
  if (!methodIt->is_string()) {
    sendError(id, InvalidRequest, "invalid request: \"method\" must be a string");
    return;
  }
  const std::string& method = methodIt->get_ref<const std::string&>();
  json params = msg.contains("params") ? msg["params"] : json(nullptr);
  if (!hasId) {
    handleNotification(method, params);
    return;
  }
  if (id.is_null()) {
    sendError(nullptr, InvalidRequest, "invalid request: \"id\" must be a string or an integer");
    return;
  }
  if (!params.is_null() && !params.is_object()) {
    sendError(id, InvalidParams, fmt::format("invalid params: {} takes its params as an object", strs::quote(method)));
    return;
  }
  try {
    handleRequest(id, method, params);
  } catch (const std::exception& e) {
    log(LogLevel::Error, "request failed", {{"method", method}, {"error", e.what()}});
    sendError(id, InternalError, fmt::format("internal error: {}", e.what()));
  }
}

void Session::handleRequest(const json& id, const std::string& method, const json& params) {
  if (method == "ping") {
    reply(id, Reply::success(json::object()));
    return;
  }
  if (method == "initialize") {
    bool first = !initialized_;
    reply(id, initialize(params));
    if (first && initialized_ && opts_.keepAlive.count() > 0) {
      keepAlive_ = std::thread([this] { keepAliveLoop(); });
    }
    return;
  }
  bool known = method == "tools/list" || method == "tools/call" || method == "prompts/list" || method == "prompts/get";
  if (!known) {
    sendError(id, MethodNotFound, fmt::format("method not found: {}", strs::quote(method)));
    return;
  }
  if (!initialized_) {
    sendError(id, InvalidRequest, fmt::format("invalid request: {} before \"initialize\"", strs::quote(method)));
    return;
  }
  if (method == "tools/list") {
    reply(id, listTools(params));
  } else if (method == "prompts/list") {
    reply(id, listPrompts(params));
  } else if (method == "tools/call") {
    callTool(id, params);
  } else {
    getPrompt(id, params);
  }
}

void Session::handleNotification(const std::string& method, const json& params) {
  if (method == "notifications/cancelled") {
    if (!params.is_object()) return;
    auto rid = params.find("requestId");
    if (rid == params.end() || !validId(*rid)) return;
    std::string reason = "cancelled by the client";
    if (auto r = params.find("reason"); r != params.end() && r->is_string()) {
      reason += ": " + r->get<std::string>();
    }
    std::optional<ctx::Context> target;
    {
      std::lock_guard<std::mutex> g(callsMu_);
      if (auto it = calls_.find(rid->dump()); it != calls_.end()) target = it->second.ctx;
    }
    // A cancellation that crosses our answer in flight finds nothing: fine.
    if (target) target->cancel(errs::Wrap(reason, ctx::Canceled));
    return;
  }
  if (method != "notifications/initialized") log(LogLevel::Debug, "ignoring notification", {{"method", method}});
}

void Session::handleResponse(const json& msg) {
  const json& id = msg["id"];
  if (id.is_number_integer()) {
    auto ps = pings_;
    std::lock_guard<std::mutex> g(ps->mu);
    if (ps->pending != 0 && id.get<int64_t>() == ps->pending) {
      // An error answer still proves the peer is alive.
      ps->pending = 0;
      ps->cv.notify_all();
      return;
    }
  }
  log(LogLevel::Debug, "ignoring response to an unknown request", {{"id", id.dump()}});
}

Reply Session::initialize(const json& params) {
  if (initialized_) return Reply::failure(InvalidRequest, "invalid request: \"initialize\" was already called");
  const json* ver = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("protocolVersion"); it != params.end() && it->is_string()) ver = &*it;
  }
  if (!ver) return Reply::failure(InvalidParams, "invalid params: initialize needs a \"protocolVersion\" string");
  initialized_ = true;
  json info = {{"name", opts_.info.name}};
  if (!opts_.info.title.empty()) info["title"] = opts_.info.title;
  info["version"] = opts_.info.version;
  if (!opts_.info.websiteUrl.empty()) info["websiteUrl"] = opts_.info.websiteUrl;
  json r = {
      {"protocolVersion", negotiateVersion(ver->get_ref<const std::string&>())},
      {"capabilities", {{"tools", json::object()}, {"prompts", json::object()}}},
      {"serverInfo", std::move(info)},
  };
  if (!opts_.instructions.empty()) r["instructions"] = opts_.instructions;
  return Reply::success(std::move(r));
}

namespace {

// Every list fits one page, so no cursor we could be handed back is valid.
bool hasCursor(const json& params) {
  if (!params.is_object()) return false;
  auto it = params.find("cursor");
  return it != params.end() && !it->is_null();
}

}  // namespace

Reply Session::listTools(const json& params) {
  if (hasCursor(params)) return Reply::failure(InvalidParams, "invalid params: unknown cursor");
  return Reply::success(toolList_);
}

Reply Session::listPrompts(const json& params) {
  if (hasCursor(params)) return Reply::failure(InvalidParams, "invalid params: unknown cursor");
  return Reply::success(promptList_);
}

void Session::callTool(const json& id, const json& params) {
  ToolCall call;
  if (Reply bad = prepareToolCall(reg_, params, call); !bad.ok) {
    reply(id, bad);
    return;
  }
  bool validate = opts_.validateOutput;
  dispatch(id, [call = std::move(call), validate](const ctx::Context& c) {
    return runTool(*call.tool, c, call.arguments, validate);
  });
}

void Session::getPrompt(const json& id, const json& params) {
  PromptCall call;
  if (Reply bad = preparePromptCall(reg_, params, call); !bad.ok) {
    reply(id, bad);
    return;
  }
  dispatch(id, [call = std::move(call)](const ctx::Context& c) { return runPrompt(*call.prompt, c, call.arguments); });
}

void Session::dispatch(const json& id, std::function<Reply(const ctx::Context&)> work) {
  std::string key = id.dump();
  // callCtx ends when the client cancels or the session closes; the work
  // also ends at its own deadline, which is answered like any failure.
  ctx::Context callCtx = ctx::withCancel(root_);
  ctx::Context workCtx = opts_.callTimeout.count() > 0 ? ctx::withTimeout(callCtx, opts_.callTimeout) : callCtx;
  {
    std::lock_guard<std::mutex> g(callsMu_);
    if (calls_.count(key)) {
      sendError(id, InvalidRequest, fmt::format("invalid request: request id {} is already in use", key));
      return;
    }
    if (calls_.size() >= opts_.maxPendingCalls) {
      sendError(id, InternalError, fmt::format("server busy: {} calls are already pending", calls_.size()));
      return;
    }
    calls_.emplace(key, InFlight{callCtx});
  }
  {
    std::lock_guard<std::mutex> g(drainMu_);
    ++working_;
    ++unanswered_;
  }
  {
    std::lock_guard<std::mutex> g(queueMu_);
    queue_.push_back([this, id, key, callCtx, workCtx, work = std::move(work)] {
      // Counted down however the task ends, a throwing handler included.
      struct Done {
        Session* s;
        bool working = true;
        void workEnded() {
          if (!working) return;
          working = false;
          std::lock_guard<std::mutex> g(s->drainMu_);
          --s->working_;
          s->drainCv_.notify_all();
        }
        ~Done() {
          workEnded();
          std::lock_guard<std::mutex> g(s->drainMu_);
          --s->unanswered_;
          s->drainCv_.notify_all();
        }
      } done{this};
      bool ran = false;
      Reply r;
      if (!callCtx.done()) {
        ran = true;
        r = work(workCtx);
      }
      done.workEnded();
      bool cancelled;
      {
        std::lock_guard<std::mutex> g(callsMu_);
        calls_.erase(key);
        cancelled = callCtx.done();
      }
      // A cancelled call gets no answer at all: the client has already
      // forgotten the request.
      if (!ran || cancelled) return;
      if (!r.ok && r.code == InternalError) log(LogLevel::Error, "call failed", {{"id", key}, {"error", r.message}});
      reply(id, r);
    });
    // Every queued call gets a thread of its own while the bound allows, so
    // a quick call never waits behind slow ones. Threads stay for the
    // session once started.
    if (!stopping_ && idle_ < queue_.size() && workers_.size() < static_cast<size_t>(std::max(1, opts_.workers))) {
      workers_.emplace_back([this] { workerLoop(); });
    }
  }
  queueCv_.notify_one();
}

void Session::workerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lk(queueMu_);
      ++idle_;
      queueCv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log(LogLevel::Error, "call dropped", {{"error", e.what()}});
    }
  }
}

void Session::keepAliveLoop() {
  auto ps = pings_;
  auto timeout = opts_.keepAliveTimeout.count() > 0 ? opts_.keepAliveTimeout : opts_.keepAlive;
  auto ms = std::to_string(timeout.count()) + "ms";
  while (alive_.sleep(opts_.keepAlive)) {
    // The answer is due within the timeout of the moment the ping is due,
    // so a peer that stopped reading (and so blocks our writes) is caught too.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int64_t id;
    {
      std::lock_guard<std::mutex> g(ps->mu);
      id = nextPingId_++;
      ps->pending = id;
    }
    bool answered = sendBy({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}, deadline);
    if (answered) {
      std::unique_lock<std::mutex> lk(ps->mu);
      answered = ps->cv.wait_until(lk, deadline, [&] { return ps->pending != id || ps->closed; });
      if (ps->closed) return;
    }
    if (alive_.done()) return;
    if (!answered) {
      log(LogLevel::Warn, "peer did not answer a keep-alive ping; closing the session", {{"timeout", ms}});
      fail(errs::Newf("keep-alive: the peer did not answer a ping within {}", ms));
      return;
    }
  }
}

void Session::send(const json& msg) {
  std::string line = msg.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  {
    std::unique_lock<std::mutex> lk(writeMu_);
    writeCv_.wait(lk, [&] { return !writing_; });
    if (writeBroken_) return;
    writing_ = true;
  }
  errs::Error err = writeAll(out_, line, wake_.get());
  endWrite(!err);
  // A write abandoned because the session is already closing is no failure
  // of its own.
  if (err && !root_.done()) {
    log(LogLevel::Warn, "output failed; closing the session", {{"error", err.message()}});
    fail(err);
  }
}

bool Session::sendBy(const json& msg, std::chrono::steady_clock::time_point deadline) {
  std::string line = msg.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  {
    std::unique_lock<std::mutex> lk(writeMu_);
    if (!writeCv_.wait_until(lk, deadline, [&] { return !writing_; })) return false;
    if (writeBroken_) return true;
    writing_ = true;
  }
  errs::Error err = writeAll(out_, line, wake_.get(), deadline);
  // Part of the line may be out: nothing more can follow it.
  endWrite(!err);
  return !err;
}

void Session::endWrite(bool whole) {
  {
    std::lock_guard<std::mutex> lk(writeMu_);
    if (!whole) writeBroken_ = true;
    writing_ = false;
  }
  writeCv_.notify_all();
}

void Session::reply(const json& id, const Reply& r) {
  if (!r.ok) {
    sendError(id, r.code, r.message);
    return;
  }
  send({{"jsonrpc", "2.0"}, {"id", id}, {"result", r.result}});
}

void Session::sendError(const json& id, int code, const std::string& message) {
  send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Session::fail(errs::Error err) {
  {
    std::lock_guard<std::mutex> g(failMu_);
    if (!failure_) failure_ = err;
  }
  root_.cancel(err);
}

void Session::log(LogLevel level, std::string_view msg, std::vector<LogAttr> attrs) {
  if (!opts_.log) return;
  try {
    opts_.log(level, msg, attrs);
  } catch (...) {
    // A failing logger must not take a worker thread down with it.
  }
}

}  // namespace mcp::detail
