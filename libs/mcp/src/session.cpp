#include "session.h"

#include <fmt/format.h>

#include "mcp/rpc.h"
#include "strs/strs.h"

namespace mcp::detail {

using nlohmann::json;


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
  Incoming m = classify(line);
  switch (m.kind) {
    case Incoming::Blank:
      return;
    case Incoming::Bad:
      sendError(m.id, m.code, m.message);
      return;
    case Incoming::Response:
      handleResponse(m.id);
      return;
    case Incoming::Notification:
      handleNotification(m.method, m.params);
      return;
    case Incoming::Request:
      break;
  }
  try {
    handleRequest(m.id, m.method, m.params);
  } catch (const std::exception& e) {
    log(LogLevel::Error, "request failed", {{"method", m.method}, {"error", e.what()}});
    sendError(m.id, InternalError, fmt::format("internal error: {}", e.what()));
  }
}

void Session::handleRequest(const json& id, const std::string& method, const json& params) {
  if (method == "initialize") {
    bool first = !initialized_;
    reply(id, initialize(params));
    if (first && initialized_ && opts_.keepAlive.count() > 0) {
      keepAlive_ = std::thread([this] { keepAliveLoop(); });
    }
    return;
  }
  Routed r = route(reg_, opts_, toolList_, promptList_, initialized_, method, params);
  if (r.work) {
    dispatch(id, std::move(r.work));
  } else {
    reply(id, r.now);
  }
}

void Session::handleNotification(const std::string& method, const json& params) {
  if (method == "notifications/cancelled") {
    if (auto target = cancelTarget(params)) calls_.cancel(*target);
    return;
  }
  if (method != "notifications/initialized") log(LogLevel::Debug, "ignoring notification", {{"method", method}});
}

void Session::handleResponse(const json& id) {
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
  Reply r = initializeReply(opts_, params);
  if (r.ok) initialized_ = true;
  return r;
}

void Session::dispatch(const json& id, std::function<Reply(const ctx::Context&)> work) {
  std::string key = id.dump();
  // callCtx ends when the client cancels or the session closes; the work
  // also ends at its own deadline, which is answered like any failure.
  ctx::Context callCtx = ctx::withCancel(root_);
  ctx::Context workCtx = opts_.callTimeout.count() > 0 ? ctx::withTimeout(callCtx, opts_.callTimeout) : callCtx;
  if (auto refused = calls_.add(key, callCtx, opts_.maxPendingCalls)) {
    reply(id, *refused);
    return;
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
      bool cancelled = calls_.remove(key);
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
