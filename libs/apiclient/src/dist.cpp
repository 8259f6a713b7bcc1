/*
 * Downloads release files from below the base URL's /dist path over libcurl. The public calls name
 * a file and a size cap, read collects the body into a string, and stream runs the transfer,
 * handing each chunk of a 200 answer to a consumer that may stop it early. A Transfer on stream's
 * stack carries the context, the consumer and the outcome between libcurl's callbacks and the code
 * that sorts the result into success, a DistStatus or a wrapped transfer error.
 */
#include "apiclient/dist.h"

#include <curl/curl.h>

#include <fmt/core.h>

#include <new>

#include "curlkit.h"
#include "strs/strs.h"

namespace apiclient {

namespace {

struct Transfer {
  const ctx::Context* c = nullptr;
  const std::function<bool(std::string_view)>* consume = nullptr;
  CURL* easy = nullptr;
  long status = 0;
  bool stopped = false;  // the consumer had enough
  bool received = false;

  static size_t onBody(char* data, size_t, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    // Claiming the bytes as consumed lets the transfer finish normally, so a 404 page ends in a
    // DistStatus instead of a write error.
    if (t->status != 200) return n;  // not handed on; the status decides
    t->received = true;
    if (!(*t->consume)(std::string_view(data, n))) {
      t->stopped = true;
      // Returning less than n makes libcurl fail with CURLE_WRITE_ERROR; stopped is what tells
      // this wanted end from a real failure.
      return 0;
    }
    return n;
  }
  static int onProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(p)->c->done() ? 1 : 0;
  }
};

}  // namespace

std::string DistStatus::message() const { return fmt::format("{} responded HTTP {}", URL, Status); }

DistAPI::DistAPI(std::string_view base, std::string_view programVersion)
    : base_(strs::trimRight(base, "/")), userAgent_("halvanectl-self-update/" + std::string(programVersion)) {
  detail::curlGlobalInit();
}

std::string DistAPI::url(std::initializer_list<std::string_view> elems) const {
  std::string u = base_ + "/dist";
  for (auto e : elems) {
    u += '/';
    u += e;
  }
  return u;
}

void DistAPI::stream(const ctx::Context& c, std::initializer_list<std::string_view> elems, std::chrono::seconds limit,
                     const std::function<bool(std::string_view)>& consume) const {
  std::string u = url(elems);
  detail::Easy easy(curl_easy_init());
  if (!easy) errs::raise("out of memory starting a transfer");
  if (!detail::validHeaderValue(userAgent_)) errs::raise("invalid User-Agent value");
  // libcurl does not copy a header list, so this owner has to outlive curl_easy_perform.
  detail::Slist headers;
  try {
    headers = detail::makeList({"User-Agent: " + userAgent_, "Cache-Control: no-cache", "Expect:"});
  } catch (const std::bad_alloc&) {
    errs::raise("out of memory starting a transfer");
  }
  std::string proxyless = detail::noProxyList();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t{&c, &consume, easy.get()};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, u.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may move the transfer, but never onto plain http.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROXY, proxyless.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  // The limit covers the whole transfer including redirects, not just connecting: 10 seconds
  // becomes 10000 ms.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(limit).count()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // The progress callback runs at least once a second: cancellation is
  // noticed while a transfer stands still.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = curl_easy_perform(e);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.stopped)) {
    // Asked again because an empty body never reaches onBody, which would leave status at 0.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status == 200) return;
    auto p = std::make_shared<DistStatus>();
    p->URL = u;
    p->Status = static_cast<int>(t.status);
    errs::raise(errs::Error::withPayload(std::move(p)));
  }
  // A cancelled context reports its own error; otherwise libcurl's detailed text is preferred,
  // with the generic one for an empty buffer.
  errs::Error cause = rc == CURLE_ABORTED_BY_CALLBACK && c.err() ? c.err()
                                                                 : errs::New(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  // Once part of a 200 body has arrived the host was plainly reachable, so the cause is raised
  // without the "unreachable" advice.
  if (t.received) errs::raise(cause);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    errs::raise(errs::Error::wrap(
        fmt::format("{} redirected to an address that is not https, which is refused: {}", u, cause.message()), cause));
  }
  errs::raise(errs::Error::wrap(
      fmt::format("{} is unreachable: {} (check the Console URL and your network or VPN)", u, cause.message()), cause));
}

std::string DistAPI::read(const ctx::Context& c, std::initializer_list<std::string_view> elems, size_t max,
                          std::chrono::seconds limit) const {
  std::string body;
  stream(c, elems, limit, [&](std::string_view chunk) {
    // Cuts the body at max without an error: with max 10 and 8 bytes held, a chunk of 5 adds 2,
    // and the false result then ends the transfer.
    body.append(chunk.substr(0, max - body.size()));
    return body.size() < max;
  });
  return body;
}

std::string DistAPI::VersionText(const ctx::Context& c) const {
  return read(c, {"version.txt"}, kVersionTextMax, std::chrono::seconds(10));
}

std::string DistAPI::ReleaseJSON(const ctx::Context& c, std::string_view version) const {
  return read(c, {version, "release.json"}, kManifestMax, std::chrono::seconds(10));
}

}  // namespace apiclient
