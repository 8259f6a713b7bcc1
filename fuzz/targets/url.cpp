// The URL parser and the check a Console address passes before it is
// stored. An accepted Console address must parse again to an http(s) URL
// with a host and no user part, and trimming must be done once and for all.
#include "cli/settings.h"
#include "fuzz.h"
#include "urlx/url.h"

HV_FUZZ_TARGET(url) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  urlx::URL u;
  errs::Error e;
  if (!fuzz::accepts([&] { e = urlx::parse(raw, &u); })) fuzz::fault(__FILE__, __LINE__, "parse threw");
  if (!e) {
    std::string host = u.hostname();
    HV_FUZZ_CHECK(host.size() <= u.host.size());
    for (char c : u.scheme) HV_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), u.scheme);
  } else {
    HV_FUZZ_CHECK(e.message().rfind("parse ", 0) == 0, e.message());
  }

  std::string v;
  if (fuzz::accepts([&] { v = cli::validateConsoleURL(std::string(raw)); })) {
    urlx::URL p;
    HV_FUZZ_CHECK(!urlx::parse(v, &p), v);
    HV_FUZZ_CHECK(p.scheme == "http" || p.scheme == "https", v);
    HV_FUZZ_CHECK(!p.host.empty() && !p.hasUser, v);
    std::string again;
    HV_FUZZ_CHECK(fuzz::accepts([&] { again = cli::validateConsoleURL(v); }) && again == v, v);
  }
  return 0;
}
