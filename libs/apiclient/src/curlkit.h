// Pieces every libcurl transfer of this library shares: the Console's API
// and the release downloads must treat proxies, headers and libcurl's
// start-up the same way.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace apiclient::detail {

// libcurl's global state, set up once before the first handle.
void curlGlobalInit();

struct CurlEasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Throws std::bad_alloc when libcurl cannot allocate a line.
Slist makeList(const std::vector<std::string>& lines);

// A header value is sent as written, so bytes that would end the line or
// smuggle another header are refused before anything goes out.
bool validHeaderValue(std::string_view v);

// Loopback addresses never go through a proxy, whatever the environment
// says; the user's own exclusions are kept.
std::string noProxyList();

}  // namespace apiclient::detail
