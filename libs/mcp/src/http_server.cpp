// The Streamable HTTP transport on cpp-httplib. A request is handled on one
// of the library's pool threads; a call runs on a thread of its own while
// that pool thread watches the client's socket, so a client that goes away
// cancels its call. A session holds no thread: its calls are the requests'
// and its event stream is one open GET.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "mcp/http.h"
#include "mcp/rpc.h"
#include "mcp/server.h"
#include "protocol.h"
#include "registry.h"
#include "strs/strs.h"

namespace mcp {

using nlohmann::json;
using detail::Incoming;
using detail::Reply;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPath = "/mcp";
// How often a waiting answer or event stream looks at its client's socket.
constexpr auto kWatch = std::chrono::milliseconds(250);
// The JSON-RPC code of refusals the transport makes before any message is
// read (the server error range).
constexpr int kTransportError = -32000;

std::string hostPort(const std::string& h, int port) {
  if (h.find(':') != std::string::npos && h.front() != '[') return fmt::format("[{}]:{}", h, port);
  return fmt::format("{}:{}", h, port);
}

std::string dump(const json& m) { return m.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string sseEvent(const json& msg) { return "event: message\ndata: " + dump(msg) + "\n\n"; }

json errorMessage(const json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json replyMessage(const json& id, const Reply& r) {
  if (!r.ok) return errorMessage(id, r.code, r.message);
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", r.result}};
}

void answerJSON(httplib::Response& res, int status, const json& msg) {
  res.status = status;
  res.set_content(dump(msg), "application/json");
}

void reject(httplib::Response& res, int status, const std::string& message) {
  answerJSON(res, status, errorMessage(nullptr, kTransportError, message));
}

std::string mediaType(std::string_view v) {
  auto semi = v.find(';');
  return strs::toLower(strs::trim(v.substr(0, semi)));
}

// Whether the Accept header takes type; no header takes anything.
bool accepts(const httplib::Request& req, std::string_view type) {
  if (!req.has_header("Accept")) return true;
  std::string family = std::string(type.substr(0, type.find('/'))) + "/*";
  for (auto part : strs::split(req.get_header_value("Accept"), ",")) {
    std::string t = mediaType(part);
    if (t == type || t == "*/*" || t == family) return true;
  }
  return false;
}

// One client's session: the calls it has in flight, its event stream's
// queue and the keep-alive ping awaiting its answer.
struct HttpSession {
  std::string id;
  ctx::Context root;  // ends with the session, and cancels its calls
  detail::CallTable calls;

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::deque<std::string> outbox;  // events for the GET stream
  bool streamOpen = false;
  bool ended = false;
  int64_t pendingPing = 0;
  int64_t nextPing = 1;
  Clock::time_point lastUsed = Clock::now();
};
using SessionPtr = std::shared_ptr<HttpSession>;

// A call's outcome, handed from its thread to the request that waits.
struct CallRun {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Reply reply;
};

}  // namespace

struct HttpServer::Impl {
  Impl(const Server::Registry& reg, const Options& opts, HttpOptions http, json toolList, json promptList)
      : reg(reg), opts(opts), http(std::move(http)), toolList(std::move(toolList)), promptList(std::move(promptList)) {}

  const Server::Registry& reg;
  const Options& opts;
  HttpOptions http;
  json toolList, promptList;
  httplib::Server svr;
  int port = 0;
  // The sessions' root: not the caller's context, so that a shutdown lets
  // the calls in flight finish.
  ctx::Context life = ctx::withCancel(ctx::background());
  std::atomic<bool> closing{false};

  std::mutex mu;  // guards sessions and streams; taken before a session's own
  std::map<std::string, SessionPtr> sessions;
  size_t streams = 0;

  void setup();
  void log(LogLevel level, std::string_view msg, std::vector<LogAttr> attrs = {}) const {
    if (!opts.log) return;
    try {
      opts.log(level, msg, attrs);
    } catch (...) {
      // A failing logger must not take a request down with it.
    }
  }

  httplib::Server::HandlerResponse guard(const httplib::Request& req, httplib::Response& res) const;
  bool versionOK(const httplib::Request& req, httplib::Response& res) const;
  std::string tooLarge() const { return fmt::format("request body larger than {} bytes", opts.maxMessageBytes); }
  SessionPtr session(const httplib::Request& req, httplib::Response& res);
  void post(const httplib::Request& req, httplib::Response& res);
  void get(const httplib::Request& req, httplib::Response& res);
  void del(const httplib::Request& req, httplib::Response& res);
  void startSession(const Incoming& m, httplib::Response& res);
  void startCall(const SessionPtr& s, const json& id, std::function<Reply(const ctx::Context&)> work,
                 httplib::Response& res);
  void endSession(const SessionPtr& s, std::string_view why);
  void sweep();
};

void HttpServer::Impl::setup() {
  svr.new_task_queue = [n = std::max(2, http.threads)] { return new httplib::ThreadPool(static_cast<size_t>(n)); };
  svr.set_read_timeout(http.ioTimeout);
  svr.set_write_timeout(http.ioTimeout);
  svr.set_payload_max_length(opts.maxMessageBytes);
  // Small answers would otherwise wait for the client's delayed ACK.
  svr.set_tcp_nodelay(true);
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return guard(req, res); });
  svr.Post(kPath, [this](const httplib::Request& req, httplib::Response& res) { post(req, res); });
  svr.Get(kPath, [this](const httplib::Request& req, httplib::Response& res) { get(req, res); });
  svr.Delete(kPath, [this](const httplib::Request& req, httplib::Response& res) { del(req, res); });
  // The library's own refusals (a body over the limit, an unknown path)
  // come with an empty body; give them a JSON-RPC error a client can show.
  svr.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string msg;
    switch (res.status) {
      case 413:
        msg = tooLarge();
        break;
      case 404:
        msg = fmt::format("not found: the MCP endpoint is {}", kPath);
        break;
      default:
        msg = fmt::format("HTTP {}", res.status);
    }
    reject(res, res.status, msg);
    return httplib::Server::HandlerResponse::Handled;
  }));
}

httplib::Server::HandlerResponse HttpServer::Impl::guard(const httplib::Request& req, httplib::Response& res) const {
  using HR = httplib::Server::HandlerResponse;
  // Against DNS rebinding: a page that got a name of its own resolved to
  // this address still sends that name.
  if (!hostAllowed(req.get_header_value("Host"), http.host, port)) {
    reject(res, 421, "the Host header does not name this server");
    return HR::Handled;
  }
  if (req.has_header("Origin") && !originAllowed(req.get_header_value("Origin"), http.origins)) {
    reject(res, 403, fmt::format("origin {} is not allowed", strs::quote(req.get_header_value("Origin"))));
    return HR::Handled;
  }
  std::string auth = req.get_header_value("Authorization");
  bool bearer = auth.size() > 7 && strs::equalFold(std::string_view(auth).substr(0, 7), "bearer ");
  if (!bearer || !keyMatches(strs::trim(std::string_view(auth).substr(7)), http.key)) {
    res.set_header("WWW-Authenticate", bearer ? "Bearer error=\"invalid_token\"" : "Bearer");
    reject(res, 401, bearer ? "the bearer key is wrong" : "missing bearer key: send Authorization: Bearer <key>");
    return HR::Handled;
  }
  // Refused before the body is read; the handler checks again for bodies
  // sent without a length.
  if (req.get_header_value<uint64_t>("Content-Length") > opts.maxMessageBytes) {
    res.set_header("Connection", "close");
    reject(res, 413, tooLarge());
    return HR::Handled;
  }
  return HR::Unhandled;
}

bool HttpServer::Impl::versionOK(const httplib::Request& req, httplib::Response& res) const {
  if (!req.has_header("MCP-Protocol-Version")) return true;
  std::string v = req.get_header_value("MCP-Protocol-Version");
  for (const auto& s : supportedProtocolVersions) {
    if (s == v) return true;
  }
  reject(res, 400, fmt::format("unsupported MCP-Protocol-Version {}", strs::quote(v)));
  return false;
}

SessionPtr HttpServer::Impl::session(const httplib::Request& req, httplib::Response& res) {
  std::string sid = req.get_header_value("Mcp-Session-Id");
  if (sid.empty()) {
    reject(res, 400, "missing Mcp-Session-Id header: initialize first");
    return nullptr;
  }
  SessionPtr s;
  {
    std::lock_guard<std::mutex> g(mu);
    if (auto it = sessions.find(sid); it != sessions.end()) s = it->second;
  }
  if (!s) {
    reject(res, 404, "unknown or ended session: initialize a new one");
    return nullptr;
  }
  std::lock_guard<std::mutex> g(s->mu);
  s->lastUsed = Clock::now();
  return s;
}

void HttpServer::Impl::post(const httplib::Request& req, httplib::Response& res) {
  if (closing) {
    res.set_header("Retry-After", "5");
    return reject(res, 503, "the server is shutting down");
  }
  if (mediaType(req.get_header_value("Content-Type")) != "application/json") {
    return reject(res, 415, "the body must be application/json");
  }
  if (!accepts(req, "application/json") || !accepts(req, "text/event-stream")) {
    return reject(res, 406, "the Accept header must take application/json and text/event-stream");
  }
  if (!versionOK(req, res)) return;
  if (req.body.size() > opts.maxMessageBytes) return reject(res, 413, tooLarge());
  Incoming m = detail::classify(req.body);
  if (m.kind == Incoming::Blank) return reject(res, 400, "the body holds no message");
  if (m.kind == Incoming::Bad) return answerJSON(res, 400, errorMessage(m.id, m.code, m.message));
  if (m.kind == Incoming::Request && m.method == "initialize" && !req.has_header("Mcp-Session-Id")) {
    return startSession(m, res);
  }
  SessionPtr s = session(req, res);
  if (!s) return;
  switch (m.kind) {
    case Incoming::Notification:
      if (m.method == "notifications/cancelled") {
        if (auto target = detail::cancelTarget(m.params)) s->calls.cancel(*target);
      }
      res.status = 202;
      return;
    case Incoming::Response: {
      // An error answer still proves the peer is alive.
      std::lock_guard<std::mutex> g(s->mu);
      if (m.id.is_number_integer() && m.id.get<int64_t>() == s->pendingPing) s->pendingPing = 0;
      res.status = 202;
      return;
    }
    default:
      break;
  }
  if (m.method == "initialize") {
    return answerJSON(res, 200,
                      errorMessage(m.id, InvalidRequest, "invalid request: \"initialize\" was already called"));
  }
  detail::Routed r = detail::route(reg, opts, toolList, promptList, true, m.method, m.params);
  if (!r.work) return answerJSON(res, 200, replyMessage(m.id, r.now));
  startCall(s, m.id, std::move(r.work), res);
}

void HttpServer::Impl::startSession(const Incoming& m, httplib::Response& res) {
  Reply r = detail::initializeReply(opts, m.params);
  if (!r.ok) return answerJSON(res, 200, replyMessage(m.id, r));
  auto s = std::make_shared<HttpSession>();
  s->id = randomHex(16);
  s->root = ctx::withCancel(life);
  SessionPtr evicted;
  {
    std::lock_guard<std::mutex> g(mu);
    if (sessions.size() >= http.maxSessions) {
      // Room is made by ending the longest unused session that is idle: its
      // client, if it comes back, gets 404 and starts again.
      Clock::time_point oldest = Clock::time_point::max();
      for (const auto& [id, other] : sessions) {
        std::lock_guard<std::mutex> og(other->mu);
        if (other->streamOpen || other->calls.size() > 0 || other->lastUsed >= oldest) continue;
        oldest = other->lastUsed;
        evicted = other;
      }
      if (!evicted) {
        res.set_header("Retry-After", "5");
        return reject(res, 503, fmt::format("too many sessions: {} are busy; try again shortly", sessions.size()));
      }
      sessions.erase(evicted->id);
    }
    sessions.emplace(s->id, s);
  }
  if (evicted) endSession(evicted, "replaced by a new session");
  res.set_header("Mcp-Session-Id", s->id);
  answerJSON(res, 200, replyMessage(m.id, r));
}

void HttpServer::Impl::startCall(const SessionPtr& s, const json& id, std::function<Reply(const ctx::Context&)> work,
                                 httplib::Response& res) {
  std::string key = id.dump();
  // callCtx ends when the client cancels or goes away, or the session ends;
  // the work also ends at its own deadline, answered like any failure.
  ctx::Context callCtx = ctx::withCancel(s->root);
  ctx::Context workCtx = opts.callTimeout.count() > 0 ? ctx::withTimeout(callCtx, opts.callTimeout) : callCtx;
  if (auto refused = s->calls.add(key, callCtx, opts.maxPendingCalls)) return answerJSON(res, 200, replyMessage(id, *refused));
  // The answer goes on an event stream: a cancelled call gets no answer at
  // all, which a stream can say by ending and a JSON body cannot.
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, s, id, key, callCtx, workCtx, work = std::move(work)](size_t, httplib::DataSink& sink) {
        auto run = std::make_shared<CallRun>();
        std::thread worker([run, workCtx, &work] {
          Reply r;
          try {
            r = work(workCtx);
          } catch (const std::exception& e) {
            r = Reply::failure(InternalError, fmt::format("internal error: {}", e.what()));
          }
          std::lock_guard<std::mutex> g(run->mu);
          run->reply = std::move(r);
          run->done = true;
          run->cv.notify_all();
        });
        {
          std::unique_lock<std::mutex> lk(run->mu);
          while (!run->cv.wait_for(lk, kWatch, [&] { return run->done; })) {
            lk.unlock();
            if (!callCtx.done() && !sink.is_writable()) callCtx.cancel(errs::Wrap("the client went away", ctx::Canceled));
            lk.lock();
          }
        }
        worker.join();
        // A cancelled call gets no answer: the client has forgotten it.
        if (!s->calls.remove(key)) {
          const Reply& r = run->reply;
          if (!r.ok && r.code == InternalError) log(LogLevel::Error, "call failed", {{"id", key}, {"error", r.message}});
          std::string ev = sseEvent(replyMessage(id, r));
          sink.write(ev.data(), ev.size());
        }
        sink.done();
        return true;
      },
      // A stream that never started leaves no call behind.
      [s, key](bool) { s->calls.remove(key); });
}

void HttpServer::Impl::get(const httplib::Request& req, httplib::Response& res) {
  if (closing) {
    res.set_header("Retry-After", "5");
    return reject(res, 503, "the server is shutting down");
  }
  if (!accepts(req, "text/event-stream")) return reject(res, 406, "the Accept header must take text/event-stream");
  if (!versionOK(req, res)) return;
  SessionPtr s = session(req, res);
  if (!s) return;
  {
    std::lock_guard<std::mutex> g(mu);
    if (streams >= http.maxStreams) {
      res.set_header("Retry-After", "5");
      return reject(res, 429, fmt::format("too many open event streams ({}); try again shortly", streams));
    }
    std::lock_guard<std::mutex> sg(s->mu);
    if (s->streamOpen) return reject(res, 409, "this session already has an open event stream");
    s->streamOpen = true;
    s->pendingPing = 0;
    ++streams;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, s](size_t, httplib::DataSink& sink) {
        std::unique_lock<std::mutex> lk(s->mu);
        for (;;) {
          bool ok = true;
          while (ok && !s->outbox.empty()) {
            std::string ev = std::move(s->outbox.front());
            s->outbox.pop_front();
            lk.unlock();
            ok = sink.write(ev.data(), ev.size());
            lk.lock();
          }
          if (!ok || s->ended || closing) break;
          if (!s->cv.wait_for(lk, 4 * kWatch, [&] { return !s->outbox.empty() || s->ended || closing; })) {
            lk.unlock();
            bool alive = sink.is_writable();
            lk.lock();
            if (!alive) break;
          }
        }
        lk.unlock();
        sink.done();
        return true;
      },
      [this, s](bool) {
        {
          std::lock_guard<std::mutex> g(s->mu);
          s->streamOpen = false;
          s->pendingPing = 0;
          s->lastUsed = Clock::now();
        }
        std::lock_guard<std::mutex> g(mu);
        --streams;
      });
}

void HttpServer::Impl::del(const httplib::Request& req, httplib::Response& res) {
  SessionPtr s = session(req, res);
  if (!s) return;
  endSession(s, "");
  res.status = 204;
}

void HttpServer::Impl::endSession(const SessionPtr& s, std::string_view why) {
  {
    std::lock_guard<std::mutex> g(mu);
    if (auto it = sessions.find(s->id); it != sessions.end() && it->second == s) sessions.erase(it);
  }
  {
    std::lock_guard<std::mutex> g(s->mu);
    s->ended = true;
  }
  s->cv.notify_all();
  s->root.cancel(errs::New("the session ended"));
  if (!why.empty()) log(LogLevel::Warn, "session ended", {{"reason", std::string(why)}});
}

void HttpServer::Impl::sweep() {
  std::vector<SessionPtr> all;
  {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& [id, s] : sessions) all.push_back(s);
  }
  auto now = Clock::now();
  bool pinging = opts.keepAlive.count() > 0;
  for (const auto& s : all) {
    std::string why;
    {
      std::lock_guard<std::mutex> g(s->mu);
      if (s->streamOpen && pinging) {
        if (s->pendingPing != 0) {
          why = "the peer did not answer a keep-alive ping";
        } else {
          s->pendingPing = s->nextPing++;
          s->outbox.push_back(sseEvent({{"jsonrpc", "2.0"}, {"id", s->pendingPing}, {"method", "ping"}}));
          s->cv.notify_all();
        }
      } else if (!s->streamOpen && s->calls.size() == 0 && now - s->lastUsed > http.sessionIdle) {
        why = "idle";
      }
    }
    if (!why.empty()) endSession(s, why);
  }
}

HttpServer::HttpServer(Server& srv, HttpOptions opts) {
  if (opts.key.empty()) errs::raise("mcp: the HTTP transport needs a bearer key");
  if (srv.reg_->serving) errs::raise("mcp: this server is already serving");
  impl_ = std::make_unique<Impl>(*srv.reg_, srv.opts_, std::move(opts), srv.listTools(), srv.listPrompts());
  impl_->setup();
  const HttpOptions& h = impl_->http;
  if (h.port == 0) {
    impl_->port = impl_->svr.bind_to_any_port(h.host);
  } else if (impl_->svr.bind_to_port(h.host, h.port)) {
    impl_->port = h.port;
  } else {
    impl_->port = -1;
  }
  if (impl_->port <= 0) {
    errs::raisef("listen on {}: cannot bind (the port is taken, or the address is not this machine's)",
                 hostPort(h.host, h.port));
  }
}

HttpServer::~HttpServer() = default;

std::string HttpServer::address() const { return hostPort(impl_->http.host, impl_->port); }

std::string HttpServer::url() const { return fmt::format("http://{}{}", address(), kPath); }

void HttpServer::serve(const ctx::Context& ctx) {
  auto* reg = const_cast<Server::Registry*>(&impl_->reg);
  if (reg->serving) errs::raise("mcp: this server is already serving");
  reg->serving = true;
  struct Reset {
    Server::Registry* r;
    ~Reset() { r->serving = false; }
  } reset{reg};

  std::mutex mu;
  std::condition_variable cv;
  bool listenEnded = false;
  std::thread listener([&] {
    impl_->svr.listen_after_bind();
    std::lock_guard<std::mutex> g(mu);
    listenEnded = true;
    cv.notify_all();
  });
  ctx::Registration wake = ctx.onDone([&] {
    std::lock_guard<std::mutex> g(mu);
    cv.notify_all();
  });
  std::thread pinger([this] {
    auto period = impl_->opts.keepAlive.count() > 0 ? impl_->opts.keepAlive : std::chrono::milliseconds(30000);
    while (impl_->life.sleep(period)) impl_->sweep();
  });
  bool failed;
  {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return listenEnded || ctx.done(); });
    failed = listenEnded && !ctx.done();
  }
  wake.reset();

  // Stop taking requests and close the event streams; the calls in flight
  // run on, and stop() returns once their answers are out.
  impl_->closing = true;
  std::vector<SessionPtr> all;
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    for (const auto& [id, s] : impl_->sessions) all.push_back(s);
  }
  for (const auto& s : all) {
    std::lock_guard<std::mutex> g(s->mu);
    s->cv.notify_all();
  }
  impl_->svr.stop();
  listener.join();
  impl_->life.cancel();
  pinger.join();
  for (const auto& s : all) impl_->endSession(s, "");
  if (failed) errs::raisef("mcp: the HTTP listener on {} stopped", address());
}

}  // namespace mcp
