/*
 * Quotes text as one shell word, and checks a URL before quoting it, with an empty string as the
 * refusal.
 */
#include "strs/shell.h"

#include <cstring>

#include "strs/strs.h"

namespace strs {

std::string shellWord(std::string_view v) {
  // A leading ~ is a home directory to the shell: "~alice" would not reach
  // the program as typed.
  bool plain = !v.empty() && v.front() != '~';
  for (char c : v) {
    // NUL is tested apart because strchr would match the terminator of the list.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              (c != '\0' && std::strchr("._~:/@%+=,-", c) != nullptr);
    if (!ok) plain = false;
  }
  if (plain) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'') {
      // Single quotes allow no escape inside, so close, add an escaped quote and reopen.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string pasteableURL(std::string_view url) {
  std::string_view rest;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() >= scheme.size() && equalFold(url.substr(0, scheme.size()), scheme)) rest = url.substr(scheme.size());
  }
  if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return "";
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return "";
  }
  if (!isValidUTF8(url)) return "";
  return shellWord(url);
}

}  // namespace strs
