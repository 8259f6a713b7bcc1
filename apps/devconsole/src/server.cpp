#include "devconsole/server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include <httplib.h>

#include "ca.h"
#include "devconsole/seed.h"
#include "errs/error.h"
#include "routes.h"
#include "strs/strs.h"

namespace devconsole {

namespace {

struct ErrorBody {
  std::string Code, Message;
  int64_t Status = 0;
  std::vector<std::string> ScopesAllowed;
  static auto jsonFields() {
    using F = jsonio::Fields<ErrorBody>;
    return std::make_tuple(F::req("code", &ErrorBody::Code), F::req("message", &ErrorBody::Message),
                           F::req("status", &ErrorBody::Status), F::omit("scopes_allowed", &ErrorBody::ScopesAllowed));
  }
};

struct Envelope {
  ErrorBody Error;
  static auto jsonFields() { return std::make_tuple(jsonio::Fields<Envelope>::req("error", &Envelope::Error)); }
};

std::string envelopeJSON(int status, std::string code, std::string message, std::vector<std::string> scopes = {}) {
  return jsonio::encode(Envelope{{std::move(code), std::move(message), status, std::move(scopes)}});
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The segments of a request target's path, each percent-decoded on its
// own, so that an escaped "/" stays inside its segment.
std::vector<std::string> pathSegments(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::vector<std::string> out;
  for (const std::string& raw : strs::split(target, "/")) {
    std::string seg;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size() && hexDigit(raw[i + 1]) >= 0 && hexDigit(raw[i + 2]) >= 0) {
        seg += static_cast<char>(hexDigit(raw[i + 1]) * 16 + hexDigit(raw[i + 2]));
        i += 2;
      } else {
        seg += raw[i];
      }
    }
    out.push_back(std::move(seg));
  }
  return out;
}

// Whether a route's path matches the segments: literal ones equal, {name}
// ones any non-empty segment (bound in vars, counted in wild).
bool matchPath(std::string_view pattern, const std::vector<std::string>& segments,
               std::map<std::string, std::string>& vars, size_t& wild) {
  std::vector<std::string> want = strs::split(pattern, "/");
  if (want.size() != segments.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string& w = want[i];
    if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
      if (segments[i].empty()) return false;
      vars[w.substr(1, w.size() - 2)] = segments[i];
      ++wild;
    } else if (w != segments[i]) {
      return false;
    }
  }
  return true;
}

// Requests kept for tests to inspect; old ones fall off.
constexpr size_t maxSeen = 10000;
// Distinct read targets cached before the cache starts over.
constexpr size_t maxCached = 64;

}  // namespace

Fault Fault::envelope(int status, std::string code, std::string message) {
  Fault f;
  f.status = status;
  f.body = envelopeJSON(status, std::move(code), std::move(message));
  f.contentType = "application/json";
  return f;
}

struct Server::Impl {
  Options opts;
  Account acc;
  std::mutex accMu;
  std::mutex distMu;  // guards opts.dist
  GeneratedCA ca;
  std::vector<Route> routes;
  // Guarded by accMu: bumped whenever the account may have changed.
  uint64_t generation = 0;
  struct Cache {
    uint64_t generation = 0;
    int64_t now = 0;
    std::map<std::string, Reply> replies;  // by request target
  } cache;

  httplib::Server http;
  std::thread listener;
  std::atomic<bool> listenerDone{false};
  std::string host;
  int boundPort = 0;
  std::string baseURL;  // set once bound
  bool started = false;

  std::mutex mu;  // guards everything below
  std::condition_variable stopping;
  bool stopped = false;
  std::deque<std::pair<int, Fault>> faults;
  std::chrono::milliseconds delay{0};
  std::deque<SeenRequest> seen;

  void serve(const httplib::Request& req, httplib::Response& res);
  void serveDist(const std::string& path, httplib::Response& res);
  bool allowed(const std::string& token, const Route& r, std::vector<std::string>& scopesOut);
  // Takes the next fault that applies to path, if any.
  std::optional<Fault> nextFault(const std::string& path);
};

bool Server::Impl::allowed(const std::string& token, const Route& r, std::vector<std::string>& scopesOut) {
  if (token == opts.token) return true;
  for (const auto& t : acc.Tokens) {
    if (t.Token != token) continue;
    if (r.scopes.empty()) return true;
    for (const auto& s : t.Scopes) {
      if (std::find(r.scopes.begin(), r.scopes.end(), s) != r.scopes.end()) return true;
    }
    scopesOut = r.scopes;
    return false;
  }
  return false;
}

std::optional<Fault> Server::Impl::nextFault(const std::string& path) {
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!strs::hasPrefix(path, it->second.pathPrefix)) continue;
    Fault f = it->second;
    if (--it->first <= 0) faults.erase(it);
    return f;
  }
  return std::nullopt;
}

void Server::Impl::serve(const httplib::Request& req, httplib::Response& res) {
  std::optional<Fault> fault;
  {
    std::unique_lock lk(mu);
    if (seen.size() == maxSeen) seen.pop_front();
    seen.push_back({req.method, req.target, req.get_header_value("Authorization"), req.body});
    if (delay.count() > 0) stopping.wait_for(lk, delay, [&] { return stopped; });
    fault = nextFault(req.path);
  }
  auto plain = [&](int status, std::string text) {
    res.status = status;
    res.set_content(std::move(text), "text/plain; charset=utf-8");
  };
  auto refusal = [&](const Refusal& r) {
    res.status = r.status;
    res.set_content(envelopeJSON(r.status, r.code, r.message, r.scopesAllowed), "application/json");
  };

  if (fault) {
    res.status = fault->status;
    if (!fault->retryAfter.empty()) res.set_header("Retry-After", fault->retryAfter);
    res.set_content(fault->body, fault->contentType);
    return;
  }
  if (req.path == "/healthz" && (req.method == "GET" || req.method == "HEAD")) {
    plain(200, "ok\n");
    return;
  }
  if (strs::hasPrefix(req.path, "/dist/") && (req.method == "GET" || req.method == "HEAD")) {
    serveDist(req.path, res);
    return;
  }
  // The route for this path and method, the methods the path has, and the
  // segments its pattern matched.
  const Route* route = nullptr;
  std::vector<std::string> methods;
  std::vector<std::string> segments = pathSegments(req.target);
  std::map<std::string, std::string> vars;
  size_t fewest = SIZE_MAX;
  for (const auto& r : routes) {
    std::map<std::string, std::string> v;
    size_t wild = 0;
    if (!matchPath(r.path, segments, v, wild)) continue;
    if (std::find(methods.begin(), methods.end(), r.method) == methods.end()) methods.push_back(r.method);
    bool method = r.method == req.method || (req.method == "HEAD" && r.method == "GET");
    if (method && wild < fewest) {
      route = &r;
      vars = std::move(v);
      fewest = wild;
    }
  }
  auto missing = [&] {
    if (methods.empty()) {
      plain(404, "404 page not found\n");
    } else {
      res.set_header("Allow", strs::join(methods, ", "));
      plain(405, "method not allowed\n");
    }
  };
  bool api = strs::hasPrefix(req.path, "/api/");
  if (!api && !(route && route->access == Access::Capability)) {
    if (route || methods.empty()) {
      plain(404, "404 page not found\n");
    } else {
      missing();
    }
    return;
  }

  std::lock_guard accLock(accMu);
  std::string auth = req.get_header_value("Authorization");
  std::string token = strs::hasPrefix(auth, "Bearer ") ? auth.substr(7) : std::string();
  if (api) {
    bool known = !token.empty() && token == opts.token;
    for (const auto& t : acc.Tokens) known = known || (!token.empty() && t.Token == token);
    if (!known) {
      refusal({401, "unauthorized", token.empty() ? "missing bearer token" : "invalid api token", {}});
      return;
    }
    if (!route) {
      missing();
      return;
    }
    if (route->access == Access::Operator && token != opts.token) {
      refusal({403, "forbidden", "this needs a session or operator credential: no API token scope covers it", {}});
      return;
    }
  }
  std::vector<std::string> scopes;
  if (route->access != Access::Capability && !allowed(token, *route, scopes)) {
    refusal({403, "scope_denied", "this API token's scope does not cover this endpoint", scopes});
    return;
  }

  // Reads of an unchanged account at the same second are answered from the
  // cache: a large generated account then costs a copy, not a re-encoding,
  // which keeps the emulator out of listing benchmarks.
  bool read = (req.method == "GET" || req.method == "HEAD") && route->access != Access::Capability;
  int64_t now = acc.now();
  if (cache.generation != generation || cache.now != now || cache.replies.size() >= maxCached) {
    cache = {generation, now, {}};
  }
  if (read) {
    auto hit = cache.replies.find(req.target);
    if (hit != cache.replies.end()) {
      res.status = hit->second.status;
      res.set_content(hit->second.body, hit->second.contentType);
      return;
    }
  }

  Call call{req.method, req.path, req.body, {}, acc, ca.pem, opts.nullEmptyLists, baseURL, std::move(vars), {}};
  for (const auto& [k, v] : req.params) call.params.emplace(k, v);
  for (const auto& [k, v] : req.headers) call.headers.emplace(strs::toLower(k), v);
  try {
    // Monitors, watchdogs and signals catch up with the clock before anything reads
    // or changes them.
    acc.tick();
    Reply r = route->handler(call);
    if (!read) {
      ++generation;
    } else if (r.status == 200) {
      cache.replies.emplace(req.target, r);
    }
    res.status = r.status;
    res.set_content(std::move(r.body), r.contentType);
  } catch (const Refusal& r) {
    refusal(r);
  } catch (const errs::Failure& f) {
    refusal({500, "internal", f.error().message(), {}});
  }
}

// The tree is public: no token, as on a Console. Large and held bodies are
// produced while they go out, so neither a lock nor 256 MiB is held.
void Server::Impl::serveDist(const std::string& path, httplib::Response& res) {
  DistReply r;
  {
    std::lock_guard distLock(distMu);
    r = distReply(opts.dist, path);
  }
  res.status = r.status;
  if (r.oversized) {
    auto sent = std::make_shared<size_t>(0);
    size_t total = r.oversized;
    res.set_chunked_content_provider(r.contentType, [this, sent, total](size_t, httplib::DataSink& sink) {
      static const std::string block(size_t{1} << 20, 'A');
      {
        std::lock_guard lk(mu);
        if (stopped) return false;
      }
      size_t n = std::min(block.size(), total - *sent);
      if (!sink.write(block.data(), n)) return false;
      *sent += n;
      if (*sent == total) sink.done();
      return true;
    });
    return;
  }
  if (r.stall) {
    auto body = std::make_shared<std::string>(std::move(r.body));
    res.set_content_provider(body->size(), r.contentType, [this, body](size_t offset, size_t, httplib::DataSink& sink) {
      size_t half = body->size() / 2;
      if (offset < half) return sink.write(body->data() + offset, half - offset);
      // Held until the client goes away or the server stops.
      std::unique_lock lk(mu);
      while (!stopped && sink.is_writable()) stopping.wait_for(lk, std::chrono::milliseconds(50));
      return false;
    });
    return;
  }
  res.set_content(std::move(r.body), r.contentType);
}

Server::Server(Options opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  if (impl_->opts.token.empty()) errs::raise("devconsole: a token is required");
  impl_->acc = impl_->opts.account ? std::move(*impl_->opts.account) : demoAccount(0);
  impl_->opts.account.reset();
  impl_->acc.validate();
  impl_->ca = generateCA("Halvane Development Console CA");
  if (impl_->acc.Info.CAFingerprint.empty()) impl_->acc.Info.CAFingerprint = impl_->ca.fingerprint;
  addAccountRoutes(impl_->routes);
  addInventoryRoutes(impl_->routes);
  addAdminRoutes(impl_->routes);
  addPublishRoutes(impl_->routes);
  addAccessRoutes(impl_->routes);
  addDomainRoutes(impl_->routes);
  addFoldersRoutes(impl_->routes);
  addUptimeRoutes(impl_->routes);
  addWatchdogRoutes(impl_->routes);
  addSignalsRoutes(impl_->routes);
}

Server::~Server() { stop(); }

void Server::start() {
  Impl& s = *impl_;
  {
    std::lock_guard lk(s.mu);
    if (s.started || s.stopped) errs::raise("devconsole: a server starts once");
  }
  const std::string& listen = s.opts.listen;
  auto colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos) {
    std::string_view p(listen.data() + colon + 1, listen.size() - colon - 1);
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (ec != std::errc() || end != p.data() + p.size() || port < 0 || port > 65535) port = -1;
  }
  if (port < 0) errs::raisef("devconsole: listen address {}: want host:port", strs::quote(listen));
  s.host = listen.substr(0, colon);
  if (s.host.size() >= 2 && s.host.front() == '[' && s.host.back() == ']') s.host = s.host.substr(1, s.host.size() - 2);
  if (s.host.empty()) s.host = "127.0.0.1";

  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
  // Every method on every path goes through serve, which does its own
  // routing so that refusals and missing endpoints look like a Console's.
  s.http.Get(".*", handler);
  s.http.Post(".*", handler);
  s.http.Put(".*", handler);
  s.http.Patch(".*", handler);
  s.http.Delete(".*", handler);
  s.http.Options(".*", handler);
  // Idle keep-alive connections hold stop() up to this long.
  s.http.set_keep_alive_timeout(1);
  // Headers and body go out in separate writes; without this the body
  // waits for the delayed ACK and every read costs some 40 ms.
  s.http.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would
  // let a second emulator share a port in use instead of failing.
  s.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  if (port == 0) {
    s.boundPort = s.http.bind_to_any_port(s.host);
  } else {
    s.boundPort = s.http.bind_to_port(s.host, port) ? port : -1;
  }
  if (s.boundPort <= 0) errs::raisef("devconsole: cannot listen on {}", listen);
  s.started = true;
  s.baseURL = baseURL();
  s.listener = std::thread([&s] {
    s.http.listen_after_bind();
    s.listenerDone = true;
  });
  // The library's stop() does nothing until its loop runs, so a stop that
  // came too early would leave the thread serving forever: wait for it.
  while (!s.http.is_running() && !s.listenerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Server::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lk(s.mu);
    s.stopped = true;
  }
  s.stopping.notify_all();
  if (s.started) {
    s.http.stop();
    if (s.listener.joinable()) s.listener.join();
    s.started = false;
  }
}

int Server::port() const { return impl_->boundPort; }

std::string Server::baseURL() const {
  const std::string& h = impl_->host;
  if (h.find(':') != std::string::npos) return "http://[" + h + "]:" + std::to_string(impl_->boundPort);
  return "http://" + h + ":" + std::to_string(impl_->boundPort);
}

const std::string& Server::caPEM() const { return impl_->ca.pem; }

Locked<Account> Server::account() {
  std::unique_lock lk(impl_->accMu);
  ++impl_->generation;  // the holder may change anything
  return Locked<Account>(std::move(lk), &impl_->acc);
}

Locked<DistTree> Server::dist() {
  std::unique_lock lk(impl_->distMu);
  return Locked<DistTree>(std::move(lk), &impl_->opts.dist);
}

void Server::failNext(int count, Fault f) {
  if (count <= 0) return;
  std::lock_guard lk(impl_->mu);
  impl_->faults.emplace_back(count, std::move(f));
}

void Server::setDelay(std::chrono::milliseconds d) {
  std::lock_guard lk(impl_->mu);
  impl_->delay = d;
}

std::vector<SeenRequest> Server::requests() const {
  std::lock_guard lk(impl_->mu);
  return {impl_->seen.begin(), impl_->seen.end()};
}

void Server::clearRequests() {
  std::lock_guard lk(impl_->mu);
  impl_->seen.clear();
}

}  // namespace devconsole
