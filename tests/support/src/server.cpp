/*
 * Runs an httplib server on a background thread and answers from replies that the test registered.
 * The routes set up in the constructor all lead to Impl::handle, which logs the request, picks a
 * reply and writes it out. Handlers run on the library's threads while the test calls script or
 * requests, so one mutex guards the scripts, the fallback, the log and the stopping flag. The free
 * functions just build Reply values.
 */
#include "testkit/server.h"
#include "strs/strs.h"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace testkit {

namespace {


Reply withType(int status, std::string body, const char* type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.header("Content-Type", type);
  return r;
}

}  // namespace

Reply json(int status, std::string body) { return withType(status, std::move(body), "application/json"); }
Reply text(int status, std::string body) {
  return withType(status, std::move(body), "text/plain; charset=utf-8");
}
Reply html(int status, std::string body) { return withType(status, std::move(body), "text/html; charset=utf-8"); }

Reply envelope(int status, std::string_view code, std::string_view message,
               const std::vector<std::string>& scopesAllowed) {
  // The status goes into the body as well as the response line: envelope(409, "conflict", "busy")
  // gives {"error":{"code":"conflict","message":"busy","status":409}}. The scopes key is left out
  // when the list is empty.
  nlohmann::json e = {{"code", code}, {"message", message}, {"status", status}};
  if (!scopesAllowed.empty()) e["scopes_allowed"] = scopesAllowed;
  return json(status, nlohmann::json{{"error", e}}.dump());
}

Reply redirect(int status, std::string location) {
  Reply r = text(status, "moved\n");
  r.header("Location", std::move(location));
  return r;
}

Reply dropConnection(int status) {
  // The body needs some length for handle to cut: of these 64 bytes it sends 33 and promises 130.
  Reply r = json(status, std::string(64, ' '));
  r.fault = Reply::Fault::dropConnection;
  return r;
}

// A missing header and an empty one both give an empty string; hasHeader tells them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strs::equalFold(k, name)) return v;
  }
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strs::equalFold(k, name)) return true;
  }
  return false;
}

struct Server::Impl {
  httplib::Server svr;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::condition_variable stopCv;
  bool stopping = false;
  struct Script {
    std::vector<Reply> replies;
    // Counts the requests answered from this script and may run past the end of replies.
    size_t next = 0;
  };
  std::map<std::pair<std::string, std::string>, Script> scripts;
  Reply fallback = text(404, "404 page not found\n");
  std::vector<Request> log;

  // May run on several threads at once. The request is logged before any delay or answer, so a
  // test can see one that is still being held.
  void handle(const httplib::Request& req, httplib::Response& res) {
    Request rec;
    rec.at = Clock::now();
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) {
      // The server library adds these on its own.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    rec.remotePort = req.remote_port;

    Reply r;
    {
      std::unique_lock<std::mutex> lk(mu);
      log.push_back(std::move(rec));
      // Matches the exact path without its query, so /a?x=1 uses the script for /a.
      auto it = scripts.find({req.method, req.path});
      if (it == scripts.end()) {
        r = fallback;
      } else {
        Script& s = it->second;
        // With three replies, a fourth request has next = 3 and gets index min(3, 2) = 2, the
        // last. The reply is copied because script may replace the list once the lock is released.
        r = s.replies[std::min(s.next, s.replies.size() - 1)];
        // Advanced before the delay, whose wait releases the mutex, so a request arriving
        // meanwhile gets the following reply.
        ++s.next;
      }
      // Delays end early when the server stops, so no test waits on them.
      if (r.delay.count() > 0) stopCv.wait_for(lk, r.delay, [&] { return stopping; });
    }

    res.status = r.status;
    std::string type = "text/plain";
    for (const auto& [k, v] : r.headers) {
      // Held back from set_header because the content calls below take the type as an argument.
      if (strs::equalFold(k, "Content-Type")) {
        type = v;
      } else {
        res.set_header(k, v);
      }
    }
    if (r.fault == Reply::Fault::dropConnection) {
      // Promise twice the body, send half of it, then fail the write so
      // that the server closes the connection.
      auto body = std::make_shared<std::string>(r.body);
      // The provider runs after handle has returned, so it shares ownership of the body. The first
      // call sends data, and the next returns false to break off.
      res.set_content_provider(body->size() * 2 + 2, type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !body->empty()) {
                                   sink.write(body->data(), body->size() / 2 + 1);
                                   return true;
                                 }
                                 return false;
                               });
      return;
    }
    res.set_content(r.body, type);
  }
};

Server::Server() : impl_(std::make_unique<Impl>()) {
  // The handlers and the thread keep this raw pointer, so Impl must outlive them; the destructor
  // joins before impl_ is released.
  Impl* im = impl_.get();
  auto h = [im](const httplib::Request& req, httplib::Response& res) { im->handle(req, res); };
  im->svr.Get(".*", h);
  im->svr.Post(".*", h);
  im->svr.Put(".*", h);
  im->svr.Patch(".*", h);
  im->svr.Delete(".*", h);
  im->svr.Options(".*", h);
  im->svr.set_keep_alive_timeout(2);
  // Bound before the thread starts, so the port is known when the constructor returns.
  im->port = im->svr.bind_to_any_port("127.0.0.1");
  if (im->port <= 0) throw std::runtime_error("testkit: cannot bind 127.0.0.1");
  im->thread = std::thread([im] { im->svr.listen_after_bind(); });
  // The socket already listens; waiting for the loop keeps stop() safe.
  while (!im->svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() {
  {
    // Set under the mutex so that a handler about to wait cannot miss the wake-up. Delayed
    // handlers must be released before the join, which would otherwise last as long as their
    // delays.
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopCv.notify_all();
  impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::port() const { return impl_->port; }
std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void Server::script(std::string method, std::string path, std::vector<Reply> replies) {
  // An empty list would make size() - 1 in handle wrap around and index out of range.
  if (replies.empty()) throw std::invalid_argument("testkit: a script needs at least one reply");
  std::lock_guard<std::mutex> g(impl_->mu);
  // Scripting the same method and path again replaces the old replies and starts from the first
  // new one.
  impl_->scripts[{std::move(method), std::move(path)}] = Impl::Script{std::move(replies), 0};
}

void Server::fallback(Reply r) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->fallback = std::move(r);
}

std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  // A copy, so the caller can go through it without the lock while more requests arrive.
  return impl_->log;
}

std::vector<Request> Server::requests(std::string_view method, std::string_view path) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->log) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

size_t Server::count() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->log.size();
}

}  // namespace testkit
