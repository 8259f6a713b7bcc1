#include "apiclient/client.h"

#include <algorithm>
#include <random>

#include "apiclient/errors.h"
#include "jsonio/reader.h"
#include "jsonio/record.h"
#include "strs/strs.h"
#include "transport.h"
#include "urlx/url.h"

namespace apiclient {

namespace {

using std::chrono::nanoseconds;

// Larger success bodies are refused rather than held: nothing the Console
// sends comes near, and a runaway answer must not exhaust memory.
constexpr size_t jsonBodyMax = size_t{256} << 20;
// A record's body announced at this size or less is read whole and decoded
// from memory: pulling it piece by piece cost a third more than the
// decoding, and a record starts over on a cut body either way. Listings,
// which hand over rows as they go, always stream.
constexpr size_t wholeBodyMax = size_t{256} << 10;

// 100 ms << attempt plus a uniform jitter of up to a quarter of it, so that
// clients refused together do not come back together.
nanoseconds backoff(int attempt) {
  nanoseconds base = std::chrono::milliseconds(100) * (int64_t{1} << attempt);
  thread_local std::minstd_rand rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> jitter(0, base.count() / 4);
  return base + nanoseconds(jitter(rng));
}

// A Retry-After of 1 to 60 whole seconds; anything else (a date, zero,
// negative or larger values) leaves the computed backoff in charge.
nanoseconds retryAfter(std::string_view v) {
  v = strs::trim(v);
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 2) return {};
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return {};
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 60) return {};
  return std::chrono::seconds(n);
}


// The address of one request, after the checks every request makes before
// anything goes out: no credentials in the Console URL, sendable headers,
// a URL that parses.
std::string requestURL(const std::string& base, const detail::Transport& t, std::string_view path) {
  if (urlx::hasUserInfo(base)) {
    errs::raisef("the Console URL {} must not carry a user name or password: keep the token in `login`, not in the URL",
                 base);
  }
  if (t.buildError()) errs::raise(t.buildError());
  std::string url = base + std::string(path);
  urlx::URL parsed;
  if (auto err = urlx::parse(url, &parsed)) errs::raise(err);
  return url;
}

}  // namespace

Option WithTimeout(nanoseconds d) {
  return [d](Config& c) { c.timeout = d; };
}

Option WithUserAgent(std::string ua) {
  return [ua = std::move(ua)](Config& c) { c.userAgent = ua; };
}

Option WithRetryWait(std::function<bool(const ctx::Context&, nanoseconds)> wait) {
  return [wait = std::move(wait)](Config& c) { c.retryWait = wait; };
}

Option WithoutRetryWait() {
  return WithRetryWait([](const ctx::Context& c, nanoseconds) { return !c.done(); });
}

std::string_view Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (strs::equalFold(k, name)) return v;
  }
  return {};
}

Client New(std::string_view base, std::string_view token, const std::vector<Option>& options) {
  Client c;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  c.base_ = std::string(base);
  // The secret would otherwise be repeated in every message naming the
  // Console. What is kept still has its (blanked) user part, which is what
  // makes send refuse every request: the token is what signs requests in.
  if (urlx::hasUserInfo(base)) c.base_ = urlx::redactUserInfo(base);
  c.token_ = std::string(token);
  for (const auto& o : options) {
    if (o) o(c.cfg_);
  }
  c.transport_ = std::make_shared<detail::Transport>(c.token_, c.cfg_.userAgent);
  return c;
}

std::string Client::BaseHost() const {
  urlx::URL u;
  if (auto err = urlx::parse(base_, &u)) errs::raise(err);
  return u.hostname();
}

Response Client::send(const ctx::Context& c, std::string_view method, std::string_view path,
                      const std::optional<std::string>& payload, size_t bodyMax) const {
  std::string url = requestURL(base_, *transport_, path);
  bool isGet = method == "GET";
  // Every send counts, also one libcurl makes by itself on a fresh
  // connection: a GET reaches the Console at most 1 + maxRetries times, any
  // other method at most once.
  int sendsLeft = isGet ? 1 + std::max(0, cfg_.maxRetries) : 1;
  for (int attempt = 0;; ++attempt) {
    Response resp;
    // Bodies of 429 and 5xx answers are kept (and so drained) only up to
    // errBodyMax by the transport, which is all a retry needs to read.
    errs::Error fail = transport_->roundTrip(
        c, detail::Attempt{method, url, payload, cfg_.timeout, bodyMax, &sendsLeft, !isGet}, &resp);
    bool got = !fail;
    bool retriable = !got || resp.status == 429 || resp.status >= 500;
    if (attempt >= cfg_.maxRetries || sendsLeft <= 0 || !isGet || !retriable) {
      if (got) return resp;
      errs::raise(newTransportError(base_, fail));
    }
    pauseBeforeRetry(c, attempt, got ? &resp : nullptr);
  }
}

void Client::pauseBeforeRetry(const ctx::Context& c, int attempt, const Response* got) const {
  nanoseconds delay = backoff(attempt);
  if (got) {
    if (auto ra = retryAfter(got->header("Retry-After")); ra.count() > 0) delay = ra;
  }
  bool waited = cfg_.retryWait ? cfg_.retryWait(c, delay) : c.sleep(delay);
  if (!waited) errs::raise(newTransportError(base_, c.err()));
}

errs::Error Client::errorFrom(std::string_view method, std::string_view path, const Response& r) const {
  return newAPIError(method, base_ + std::string(path), r.header("Content-Type"), r.status,
                     std::string_view(r.body).substr(0, errBodyMax));
}

namespace {

// A success that is an HTML page on an API path is a sign-in page, a
// captive portal or the web UI answering in the API's place: never the
// Console's answer, whether or not a record was expected.
void refuseHTML(std::string_view method, const std::string& base, std::string_view path, const Response& r) {
  if (!strs::hasPrefix(path, "/api/")) return;
  std::string_view head = std::string_view(r.body).substr(0, htmlHeadMax);
  if (!looksHTML(head)) return;
  // The reader's own complaint about the page, as a decoding would give it.
  errs::Error decodeErr = errs::capture([&] {
    jsonio::Raw v;
    jsonio::decode(head, v);
  });
  errs::raise(newHTMLError(method, base + std::string(path), r.status,
                           decodeErr ? decodeErr : errs::New("an HTML page is no JSON value")));
}

}  // namespace

std::string Client::doRaw(const ctx::Context& c, std::string_view method, std::string_view path,
                          size_t maxBytes) const {
  Response r = send(c, method, path, std::nullopt, std::max(maxBytes, htmlHeadMax));
  if (r.status >= 300) errs::raise(errorFrom(method, path, r));
  refuseHTML(method, base_, path, r);
  if (r.body.size() > maxBytes) r.body.resize(maxBytes);
  return std::move(r.body);
}

void Client::doJSON(const ctx::Context& c, std::string_view method, std::string_view path,
                    const std::optional<std::string>& payload,
                    const std::function<void(std::string_view body)>* decode) const {
  // Without a record to fill, only the head is kept: enough to tell a page.
  Response r = send(c, method, path, payload, decode ? jsonBodyMax + 1 : htmlHeadMax);
  if (r.status >= 300) errs::raise(errorFrom(method, path, r));
  if (!decode) return refuseHTML(method, base_, path, r);
  if (r.body.size() > jsonBodyMax) {
    errs::raise(errs::Newf("{} {}{}: response body larger than {} MiB", method, base_, path, jsonBodyMax >> 20));
  }
  try {
    (*decode)(r.body);
  } catch (const errs::Failure& f) {
    if (looksHTML(std::string_view(r.body).substr(0, htmlHeadMax))) {
      errs::raise(newHTMLError(method, base_ + std::string(path), r.status, f.error()));
    }
    throw;
  }
}

namespace {

// A streamed success body as the reader sees it: counted against the
// limit, with its head kept to tell an HTML page from JSON.
class BodySource : public jsonio::Source {
public:
  BodySource(detail::Transfer& t, std::string_view method, const std::string& url) : t_(t), method_(method), url_(url) {}
  bool more(std::string& buf) override {
    size_t had = buf.size();
    if (!t_.more(buf)) return false;
    size_t n = buf.size() - had;
    if (head_.size() < htmlHeadMax) head_.append(buf, had, std::min(n, htmlHeadMax - head_.size()));
    total_ += n;
    if (total_ > jsonBodyMax) {
      errs::raise(errs::Newf("{} {}: response body larger than {} MiB", method_, url_, jsonBodyMax >> 20));
    }
    return true;
  }
  size_t total() const { return total_; }
  const std::string& head() const { return head_; }

private:
  detail::Transfer& t_;
  std::string_view method_;
  const std::string& url_;
  size_t total_ = 0;
  std::string head_;
};

}  // namespace

void Client::streamJSON(const ctx::Context& c, std::string_view method, std::string_view path,
                        const std::optional<std::string>& payload, const std::function<void(jsonio::Reader&)>& decode,
                        bool restartable) const {
  std::string url = requestURL(base_, *transport_, path);
  bool isGet = method == "GET";
  int sendsLeft = isGet ? 1 + std::max(0, cfg_.maxRetries) : 1;
  for (int attempt = 0;; ++attempt) {
    Response resp;
    std::unique_ptr<detail::Transfer> body;
    errs::Error fail = transport_->open(
        c,
        detail::Attempt{method, url, payload, cfg_.timeout, jsonBodyMax + 1, &sendsLeft, !isGet, true,
                        restartable ? wholeBodyMax : 0},
        &resp,
        &body);
    bool last = attempt >= cfg_.maxRetries || sendsLeft <= 0 || !isGet;
    if (body) {
      BodySource src(*body, method, url);
      try {
        jsonio::Reader r(src);
        decode(r);
        std::string rest;
        while (src.more(rest)) rest.clear();
        return;
      } catch (const errs::Failure& f) {
        if (!body->failure()) {
          if (looksHTML(std::string_view(src.head()).substr(0, htmlHeadMax))) {
            errs::raise(newHTMLError(method, url, resp.status, f.error()));
          }
          throw;
        }
        // The transfer broke off: the same failure as one before any answer,
        // tried again only when decoding can start over.
        if (last || (src.total() > 0 && !restartable)) errs::raise(newTransportError(base_, body->failure()));
      }
      pauseBeforeRetry(c, attempt, nullptr);
      continue;
    }
    bool got = !fail;
    bool retriable = !got || resp.status == 429 || resp.status >= 500;
    if (last || !retriable) {
      if (!got) errs::raise(newTransportError(base_, fail));
      if (resp.status >= 300) errs::raise(errorFrom(method, path, resp));
      // A success body that was not streamed (empty, or small and read
      // whole) decodes from memory.
      try {
        jsonio::Reader r(resp.body);
        decode(r);
      } catch (const errs::Failure& f) {
        if (looksHTML(std::string_view(resp.body).substr(0, htmlHeadMax))) {
          errs::raise(newHTMLError(method, url, resp.status, f.error()));
        }
        throw;
      }
      return;
    }
    pauseBeforeRetry(c, attempt, got ? &resp : nullptr);
  }
}

}  // namespace apiclient
