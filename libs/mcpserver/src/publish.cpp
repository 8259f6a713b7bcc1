/*
 * Normalizes and checks arguments for publishing tools, returning the value to use or ending the
 * call through call::fail with a message and a fix. The checks rely on fail not returning, since
 * the code after it takes the value as valid.
 */
#include "publish.h"

#include <fmt/core.h>

#include "names/names.h"
#include "strs/strs.h"

namespace mcpserver {

std::string choice(std::string_view v, std::string_view fallback) {
  std::string s = strs::toLower(strs::trim(v));
  return s.empty() ? std::string(fallback) : s;
}

// The name is checked exactly as given and is not passed through choice, so it is never trimmed or
// lower-cased on the caller's behalf.
std::string requireAppName(const call& c, std::string_view app) {
  if (errs::Error e = errs::capture([&] { names::ValidateName(app); })) {
    c.fail(e.message(), "app names feed the public hostname, so use lowercase letters, digits and inner hyphens, max 32 "
                        "characters");
  }
  return std::string(app);
}

std::string requireAuth(const call& c, std::string_view auth) {
  std::string a = choice(auth, "none");
  if (a != "none" && a != "halvane") {
    // The message quotes the caller's own spelling, not the normalized word.
    c.fail(fmt::format("unknown auth {}.", strs::quote(auth)),
           "use none (anyone with the URL) or halvane (a signed-in Halvane account on the app's viewer list)");
  }
  return a;
}

std::string requireRawProto(const call& c, std::string_view proto) {
  std::string p = choice(proto, "tcp");
  if (p != "tcp" && p != "udp") c.fail(fmt::format("unknown proto {}.", strs::quote(proto)), "use tcp or udp");
  return p;
}

// The 64-bit parameter lets an oversized value arrive intact: 70000 is rejected here, where 16
// bits would have wrapped it to 4464.
void requirePort(const call& c, int64_t port, std::string_view fix) {
  if (port < 1 || port > 65535) c.fail(fmt::format("port {} is not a TCP/UDP port number.", port), fix);
}

std::string briefly(const errs::Error& err) { return classify(err).code + ": " + err.message(); }

}  // namespace mcpserver
