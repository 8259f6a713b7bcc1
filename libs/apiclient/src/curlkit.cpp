/*
 * Implements the start-up, header and proxy helpers that transfers share.
 */
#include "curlkit.h"

#include <cstdlib>
#include <new>

namespace apiclient::detail {

void curlGlobalInit() {
  // The function-local static runs the initialisation once, even when first calls race.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

Slist makeList(const std::vector<std::string>& lines) {
  curl_slist* l = nullptr;
  for (const auto& s : lines) {
    curl_slist* n = curl_slist_append(l, s.c_str());
    // A failed append leaves the old list intact and still owned here, so it is freed before
    // throwing.
    if (!n) {
      curl_slist_free_all(l);
      throw std::bad_alloc();
    }
    l = n;
  }
  return Slist(l);
}

bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string noProxyList() {
  std::string list = "localhost,127.0.0.0/8,::1";
  // The first non-empty variable wins; the two are not merged.
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list = std::string(v) + "," + list;
      break;
    }
  }
  return list;
}

}  // namespace apiclient::detail
