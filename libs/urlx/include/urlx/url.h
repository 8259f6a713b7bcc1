// A URL parser with the rules and messages of the usual reference parser:
// lenient about what it does not need to understand, strict about control
// bytes, bad escapes, host characters and ports.
#pragma once

#include <string>
#include <string_view>

#include "errs/error.h"

namespace urlx {

struct URL {
  std::string scheme;  // lower case
  std::string opaque;
  bool hasUser = false;
  std::string host;  // host[:port], brackets kept
  std::string path;  // unescaped
  std::string rawQuery;
  std::string fragment;

  // host without port and without the brackets of an IPv6 literal.
  std::string hostname() const;
};

// Parses raw; on failure an error 'parse "<raw>": <reason>'.
errs::Error parse(std::string_view raw, URL* out);

// Whether raw names a user (and perhaps a password) before its host:
// "https://alice:secret@host/...", also without a scheme. Judged on the text
// alone, so it holds for addresses the parser would refuse too.
bool hasUserInfo(std::string_view raw);
// raw with its user information replaced by "xxxxx", so it can be shown
// without giving the secret away; raw itself when there is none.
std::string redactUserInfo(std::string_view raw);

}  // namespace urlx
