#include "transport.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "apiclient/errors.h"
#include "curlkit.h"
#include "strs/strs.h"

namespace apiclient::detail {

namespace {

// Idle handles kept per client; more only exist while calls overlap.
constexpr size_t maxIdle = 8;
// How far past the kept part a success body is still read so that its
// connection can be reused; beyond it the connection is dropped instead.
constexpr size_t drainMax = 64 * 1024;
// Reservations by Content-Length stop here; larger bodies grow as they come.
constexpr size_t reserveMax = 64 * 1024 * 1024;
// A streamed body is handed over in pieces of about this size: large enough
// that the pull costs little per byte, small enough to stay in cache and
// for the reader's buffer to be reused from the heap rather than mapped
// afresh for every call.
constexpr size_t streamPiece = 32 * 1024;

// The operation name of a failed request, as "Get", "Post", ...
std::string opName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

// Collects one response: headers of the final response, the status once
// the body starts, and the part of the body the caller keeps.
struct Sink {
  CURL* easy = nullptr;
  size_t bodyMax = 0;
  Response* resp = nullptr;
  bool started = false;
  size_t keep = 0;   // bytes of this body to keep
  size_t limit = 0;  // bytes to read in all before dropping the connection
  size_t seen = 0;
  bool stopped = false;  // the body was cut on purpose
  bool failed = false;   // out of memory
  bool headersDone = false;  // the final response's header block ended
  int* sendsLeft = nullptr;
  bool refused = false;  // a send past the budget was stopped
  // A streamed success body goes to *stream while the caller pulls; with
  // no caller pulling, or a piece already handed over, the transfer pauses.
  bool wantStream = false;
  bool streaming = false;  // this body is a streamed success body
  std::string* stream = nullptr;
  size_t added = 0;
  bool paused = false;

  // Called right before each send of the request, the first one and any
  // that libcurl makes on its own after a reused connection died.
  static int onSend(void* p, char*, char*, int, int) {
    auto* s = static_cast<Sink*>(p);
    if (*s->sendsLeft <= 0) {
      s->refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
    --*s->sendsLeft;
    return CURL_PREREQFUNC_OK;
  }

  void begin() {
    started = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    resp->status = static_cast<int>(code);
    streaming = wantStream && resp->status < 300;
    if (streaming) return;
    if (resp->status >= 300) {
      keep = errBodyMax;
      limit = errBodyMax;
    } else {
      keep = bodyMax;
      limit = keep > SIZE_MAX - drainMax ? SIZE_MAX : keep + drainMax;
    }
    curl_off_t cl = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl);
    if (cl > 0) {
      resp->body.reserve(std::min({static_cast<size_t>(cl), keep, reserveMax}));
    }
  }

  static size_t onBody(char* data, size_t, size_t n, void* p) {
    auto* s = static_cast<Sink*>(p);
    try {
      if (!s->started) s->begin();
      if (s->streaming) {
        if (!s->stream || s->added >= streamPiece) {
          s->paused = true;
          return CURL_WRITEFUNC_PAUSE;
        }
        s->stream->append(data, n);
        s->added += n;
        return n;
      }
      if (s->seen < s->keep) s->resp->body.append(data, std::min(n, s->keep - s->seen));
    } catch (...) {
      s->failed = true;
      return 0;
    }
    s->seen += n;
    if (s->seen > s->limit) {
      s->stopped = true;
      return 0;
    }
    return n;
  }

  static size_t onHeader(char* data, size_t, size_t n, void* p) {
    auto* s = static_cast<Sink*>(p);
    std::string_view line(data, n);
    try {
      if (strs::hasPrefix(line, "HTTP/")) {
        // A new status line: an interim response's headers are not ours.
        s->resp->headers.clear();
        s->headersDone = false;
      } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code);
        s->headersDone = code >= 200;
      } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        s->resp->headers.emplace_back(std::string(strs::trim(line.substr(0, colon))),
                                      std::string(strs::trim(line.substr(colon + 1))));
      }
    } catch (...) {
      s->failed = true;
      return 0;
    }
    return n;
  }
};

// Wakes a transfer's poll when the context ends. The callback may still be
// running when the handle goes away, so it reaches the multi handle only
// under the lock and only while the handle lives.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard<std::mutex> g(mu);
    if (multi) curl_multi_wakeup(multi);
  }
};

// An error answer whose body broke off is still the Console's answer: its
// status and what arrived of the body are what the caller reports.
bool errorBodyCut(CURL* e, const Sink& sink, CURLcode result) {
  if (!sink.headersDone) return false;
  if (result != CURLE_PARTIAL_FILE && result != CURLE_RECV_ERROR && result != CURLE_OPERATION_TIMEDOUT) {
    return false;
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return code >= 300;
}

}  // namespace

struct Transport::Lists {
  Slist withPayload;
  Slist withoutPayload;
};

struct Transport::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // owns the connections this handle keeps alive
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  char errbuf[CURL_ERROR_SIZE];

  Handle() {
    easy = curl_easy_init();
    multi = curl_multi_init();
    if (!easy || !multi) {
      cleanup();
      throw std::bad_alloc();
    }
    // One connection per handle is all a sequential caller needs.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L);
    waker->multi = multi;
  }
  ~Handle() { cleanup(); }
  void cleanup() {
    {
      std::lock_guard<std::mutex> g(waker->mu);
      waker->multi = nullptr;
    }
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }
};

Transport::Transport(const std::string& token, const std::string& userAgent) : lists_(new Lists) {
  curlGlobalInit();
  if (!validHeaderValue(token)) {
    buildErr_ = errs::New("net/http: invalid header field value for \"Authorization\"");
  } else if (!validHeaderValue(userAgent)) {
    buildErr_ = errs::New("net/http: invalid header field value for \"User-Agent\"");
  }
  const std::string auth = "Authorization: Bearer " + token;
  // An empty value would make curl drop the header; send it as given.
  const std::string agent = userAgent.empty() ? std::string("User-Agent;") : "User-Agent: " + userAgent;
  // The body goes out at once; waiting for "100 Continue" only adds a round
  // trip. A request without payload carries no content type at all.
  lists_->withPayload = makeList({auth, agent, "Expect:", "Content-Type: application/json"});
  lists_->withoutPayload = makeList({auth, agent, "Expect:", "Content-Type:"});
  noProxy_ = noProxyList();

  CURLSH* sh = curl_share_init();
  if (sh) {
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<std::mutex*>(u)[static_cast<size_t>(d) % 8].lock();
    });
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<std::mutex*>(u)[static_cast<size_t>(d) % 8].unlock();
    });
    curl_share_setopt(sh, CURLSHOPT_USERDATA, static_cast<void*>(shareLocks_));
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    share_ = sh;
  }
}

Transport::~Transport() {
  idle_.clear();
  if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

std::unique_ptr<Transport::Handle> Transport::acquire() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>();
}

void Transport::release(std::unique_ptr<Handle> h) {
  std::lock_guard<std::mutex> g(mu_);
  if (idle_.size() < maxIdle) idle_.push_back(std::move(h));
}

struct Transfer::State {
  Transport* t = nullptr;
  std::unique_ptr<Transport::Handle> h;
  Sink sink;
  ctx::Context c;
  std::string op;  // names the request in failures
  std::shared_ptr<Waker> waker;
  ctx::Registration reg;
  bool inMulti = false;
  bool finished = false;
  bool ended = false;
  CURLcode result = CURLE_OK;
  errs::Error failure;

  errs::Error requestErr(const errs::Error& cause) const { return errs::Wrap(op, cause); }

  // Drives the transfer until stop() holds after a step, it ends, fails or
  // the context ends.
  template <class F>
  void run(F stop) {
    CURLM* m = h->multi;
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        failure = requestErr(errs::New(curl_multi_strerror(mc)));
        return;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h->easy) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished || running == 0 || stop() || c.done()) return;
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        failure = requestErr(errs::New(curl_multi_strerror(mc)));
        return;
      }
    }
  }

  // Ends the attempt where it stands and gives the handle back; the
  // outcome as roundTrip reports it.
  errs::Error end(Response* resp) {
    ended = true;
    CURL* e = h->easy;
    if (inMulti) curl_multi_remove_handle(h->multi, e);
    inMulti = false;
    reg.reset();
    if (!failure) {
      if (!finished && c.done()) {
        // Cancelled mid-transfer; removing the handle closed the connection.
        failure = requestErr(c.err());
      } else if (!finished) {
        failure = requestErr(errs::New("transfer ended without a result"));
      } else if (sink.failed) {
        failure = requestErr(errs::New("out of memory reading the response"));
      } else if (sink.refused) {
        failure = requestErr(errs::New("the connection closed before any answer, and the request is not sent again"));
      } else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && sink.stopped) &&
                 !errorBodyCut(e, sink, result)) {
        const char* text = h->errbuf[0] ? h->errbuf : curl_easy_strerror(result);
        failure = requestErr(errs::New(text));
      } else if (!sink.started && resp) {
        long code = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
        resp->status = static_cast<int>(code);
      }
    }
    t->release(std::move(h));
    return failure;
  }
};

Transfer::Transfer(std::unique_ptr<State> st) : st_(std::move(st)) {}

Transfer::~Transfer() {
  // A body left unread ends here: the connection goes with it.
  if (st_ && !st_->ended) st_->end(nullptr);
}

bool Transfer::more(std::string& buf) {
  State& st = *st_;
  if (st.ended) {
    if (failure_) errs::raise(failure_);
    return false;
  }
  Sink& sink = st.sink;
  sink.stream = &buf;
  sink.added = 0;
  if (sink.paused) {
    sink.paused = false;
    // Hands over what arrived while nobody pulled, and lets the rest come.
    if (CURLcode rc = curl_easy_pause(st.h->easy, CURLPAUSE_CONT); rc != CURLE_OK) {
      st.failure = st.requestErr(errs::New(curl_easy_strerror(rc)));
    }
  }
  if (sink.added == 0 && !st.failure) st.run([&] { return sink.added > 0 || sink.paused; });
  sink.stream = nullptr;
  if (sink.added > 0) return true;
  if (errs::Error err = st.end(nullptr)) {
    failure_ = err;
    errs::raise(err);
  }
  return false;
}

errs::Error Transport::roundTrip(const ctx::Context& c, const Attempt& a, Response* resp) {
  std::unique_ptr<Transfer> unused;
  Attempt whole = a;
  whole.stream = false;
  return open(c, whole, resp, &unused);
}

errs::Error Transport::open(const ctx::Context& c, const Attempt& a, Response* resp, std::unique_ptr<Transfer>* out) {
  out->reset();
  auto requestErr = [&](const errs::Error& cause) {
    return errs::Wrap(fmt::format("{} {}", opName(a.method), strs::quote(a.url)), cause);
  };
  if (auto err = c.err()) return requestErr(err);

  auto st = std::make_unique<Transfer::State>();
  st->t = this;
  st->c = c;
  st->op = fmt::format("{} {}", opName(a.method), strs::quote(a.url));
  st->h = acquire();
  CURL* e = st->h->easy;
  // The reset keeps the handle's connections and caches.
  curl_easy_reset(e);
  st->h->errbuf[0] = 0;
  *resp = Response{};
  Sink& sink = st->sink;
  sink.easy = e;
  sink.bodyMax = a.bodyMax;
  sink.resp = resp;
  sink.sendsLeft = a.sendsLeft;
  sink.wantStream = a.stream;

  std::string method(a.method);
  curl_easy_setopt(e, CURLOPT_URL, a.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy_.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st->h->errbuf);
  if (share_) curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
  if (a.timeout.count() > 0) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(a.timeout).count();
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(ms, LONG_MAX)));
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER,
                   a.payload ? lists_->withPayload.get() : lists_->withoutPayload.get());
  bool bodyMethod = method == "POST" || method == "PUT" || method == "PATCH";
  if (a.payload || bodyMethod) {
    const std::string* p = a.payload ? &*a.payload : nullptr;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p ? p->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, p ? p->data() : "");
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Sink::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Sink::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Sink::onSend);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &sink);
  if (a.once) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  // One receive of a streamed body fills a whole piece: half the receive
  // calls and callbacks of libcurl's 16 KiB default.
  if (a.stream) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(streamPiece));

  st->waker = st->h->waker;
  st->reg = c.onDone([w = st->waker] { w->wake(); });

  if (CURLMcode mc = curl_multi_add_handle(st->h->multi, e); mc != CURLM_OK) {
    st->failure = requestErr(errs::New(curl_multi_strerror(mc)));
    return st->end(resp);
  }
  st->inMulti = true;
  if (a.stream) {
    // Up to the final status: from there a success body is the caller's.
    st->run([&] { return sink.headersDone || sink.started; });
    if (!st->failure && !st->finished && !c.done()) {
      long code = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
      curl_off_t length = -1;
      curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (!sink.started && length >= 0 && static_cast<uint64_t>(length) <= a.wholeUpTo) {
        sink.wantStream = false;
      } else if (code >= 200 && code < 300) {
        resp->status = static_cast<int>(code);
        *out = std::unique_ptr<Transfer>(new Transfer(std::move(st)));
        return {};
      }
    }
  }
  if (!st->failure && !st->finished && !c.done()) st->run([] { return false; });
  return st->end(resp);
}

}  // namespace apiclient::detail
