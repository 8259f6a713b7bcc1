/*
 * Checks names byte by byte against small ASCII grammars. Each validator wraps the predicate of
 * the same grammar and throws when it says no, so the two cannot disagree. ParseTarget cuts the
 * text at its slashes first and then applies the same checks to the parts, stopping at the first
 * bad one.
 */
#include "names/names.h"

#include <fmt/core.h>

#include "errs/error.h"
#include "strs/strs.h"

namespace names {

namespace {

bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// [a-z0-9][a-z0-9_-]{0,max-1}
bool hostLike(std::string_view s, size_t max) {
  // The empty test has to come before s[0] and substr(1) are used.
  if (s.empty() || s.size() > max || !lowerAlnum(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!lowerAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

bool isUsername(std::string_view s) {
  if (s.size() < 2 || s.size() > 32) return false;
  for (char c : s) {
    if (!lowerAlnum(c)) return false;
  }
  return true;
}

bool isName(std::string_view s) {
  // Only the two ends are special: a hyphen is refused there and allowed anywhere between, so "-"
  // alone fails and "a-b" passes.
  if (s.empty() || s.size() > 32 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    if (!lowerAlnum(c) && c != '-') return false;
  }
  return true;
}

bool isHostName(std::string_view s) { return hostLike(s, 32); }
// One first character plus up to 64 more.
bool isDaemonName(std::string_view s) { return hostLike(s, 65); }

void ValidateName(std::string_view s) {
  if (!isName(s)) {
    errs::raisef("invalid name {}: must match [a-z0-9]([a-z0-9-]*[a-z0-9])?, max 32 chars", strs::quote(s));
  }
}

void ValidateHostName(std::string_view s) {
  if (!isHostName(s)) {
    errs::raisef("invalid host name {}: must match [a-z0-9][a-z0-9_-]*, max 32 chars", strs::quote(s));
  }
}

void ValidateDaemonName(std::string_view s) {
  if (!isDaemonName(s)) {
    errs::raisef("invalid daemon name {}: must match [a-z0-9][a-z0-9_-]*, max 65 chars", strs::quote(s));
  }
}

Target ParseTarget(std::string_view s) {
  std::string context = fmt::format("invalid target {}", strs::quote(s));
  size_t a = s.find('/');
  size_t b = a == std::string_view::npos ? a : s.find('/', a + 1);
  if (b == std::string_view::npos || s.find('/', b + 1) != std::string_view::npos) {
    errs::raise(context + ": want username/daemon/app");
  }
  // For "alice/vm1/web" a is 5 and b is 9, so the middle part is the 3 bytes from 6. Empty parts
  // get this far and are refused by their own checks.
  Target t{std::string(s.substr(0, a)), std::string(s.substr(a + 1, b - a - 1)), std::string(s.substr(b + 1))};
  if (!isUsername(t.Username)) errs::raise(context + ": bad username");
  // The part's own message stays reachable as the cause.
  auto part = [&](void (*validate)(std::string_view), const std::string& v) {
    if (errs::Error e = errs::capture([&] { validate(v); })) errs::raise(errs::Wrap(context, e));
  };
  part(ValidateDaemonName, t.Daemon);
  part(ValidateName, t.App);
  return t;
}

}  // namespace names
