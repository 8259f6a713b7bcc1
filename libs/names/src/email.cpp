/*
 * Turns typed text into one canonical address or refuses it with a reason. The text is trimmed and
 * lowered first, then measured, then parsed, so the syntax checks see only the normalised form.
 * Those checks report by return value: an empty string means no objection, and the first non-empty
 * reason ends the search. Only NormalizeEmail throws; it puts the reason in the cause and quotes
 * the caller's own text in the outer message.
 */
#include "names/email.h"

#include <cstring>

#include <fmt/core.h>

#include "errs/error.h"
#include "lower.h"
#include "strs/strs.h"

namespace names {

namespace {

bool isAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the NUL that ends its set, so a NUL byte has to be ruled out first.
  return c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}
// Printable ASCII without the double quote (34) and the backslash (92), which the quoted-string
// loop handles itself.
bool isQtext(char c) { return c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 126); }
bool isDtext(char c) { return (c >= 33 && c <= 90) || (c >= 94 && c <= 126); }
bool isVchar(char c) { return c >= 33 && c <= 126; }
bool isWsp(char c) { return c == ' ' || c == '\t'; }

// Forms of RFC 5322 that a single bare address never contains, named so the
// user learns what to drop. Quoted local parts are skipped: anything may
// stand inside the quotes.
std::string refusedForm(std::string_view s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) return "only ASCII characters are accepted";
    if (quoted) {
      // Steps over the escaped byte, so that \" does not end the quoted part.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    switch (c) {
      case '"': quoted = true; break;
      case '<':
      case '>':
        return "display names and angle brackets are not accepted; give the bare address, as in name@example.com";
      case '(':
      case ')': return "comments are not accepted";
      case ',':
      case ';': return "give exactly one address";
      default: break;
    }
  }
  return {};
}

// dot-atom-text: 1*atext *("." 1*atext), from s[i] up to the first byte
// that is neither; an empty result means the dot-atom is malformed.
size_t dotAtom(std::string_view s, size_t i) {
  size_t start = i;
  bool needAtext = true;
  for (; i < s.size(); ++i) {
    if (isAtext(s[i])) {
      needAtext = false;
    } else if (s[i] == '.' && !needAtext) {
      needAtext = true;
    } else {
      break;
    }
  }
  // In "al..ice" the second dot comes while a character is still owed, so the loop stops at 3 but
  // the result is start.
  if (needAtext) return start;  // empty, or ending in "."
  return i;
}

// The reason s is not one addr-spec, or empty when it is one.
std::string addrSpecProblem(std::string_view s) {
  if (std::string r = refusedForm(s); !r.empty()) return r;
  size_t i = 0;
  if (!s.empty() && s[0] == '"') {
    // quoted-string without folding: qtext, quoted pairs and blanks.
    for (i = 1;; ++i) {
      if (i >= s.size()) return "the quoted local part is not closed";
      char c = s[i];
      if (c == '"') break;
      if (c == '\\') {
        if (i + 1 >= s.size() || !(isVchar(s[i + 1]) || isWsp(s[i + 1]))) {
          return "a backslash in the quoted local part must escape a printable character";
        }
        ++i;
      } else if (!isQtext(c) && !isWsp(c)) {
        return fmt::format("character {} is not allowed in the quoted local part", strs::quote(std::string_view(&c, 1)));
      }
    }
    // A closing quote at index 1 means that nothing stood between the quotes.
    if (i == 1) return "the quoted local part is empty";
    ++i;
  } else {
    size_t end = dotAtom(s, 0);
    if (end == 0 || (end < s.size() && s[end] == '.')) {
      return "the local part must be letters, digits or !#$%&'*+-/=?^_`{|}~ in dot-separated runs, or a quoted string";
    }
    i = end;
  }
  if (i >= s.size()) return "missing \"@\" and domain";
  if (s[i] != '@') {
    if (isWsp(s[i])) return "white space is allowed only inside a quoted local part";
    return fmt::format("unexpected {} after the local part", strs::quote(s.substr(i, 1)));
  }
  std::string_view domain = s.substr(i + 1);
  if (domain.empty()) return "missing domain after \"@\"";
  if (domain[0] == '[') {
    size_t j = 1;
    while (j < domain.size() && isDtext(domain[j])) ++j;
    if (j >= domain.size() || domain[j] != ']') return "the domain literal must be printable characters other than [ ] \\ closed by \"]\"";
    if (j == 1) return "the domain literal is empty";
    if (j + 1 != domain.size()) return "unexpected text after the domain literal";
    return {};
  }
  size_t end = dotAtom(domain, 0);
  if (end != domain.size()) {
    if (end < domain.size() && isWsp(domain[end])) return "white space is allowed only inside a quoted local part";
    if (end < domain.size() && domain[end] == '@') return "an unquoted local part cannot contain \"@\"";
    return "the domain must be letters, digits or !#$%&'*+-/=?^_`{|}~ in dot-separated labels, or a [domain literal]";
  }
  return {};
}

}  // namespace

std::string NormalizeEmail(std::string_view s) {
  std::string e = detail::toLower(strs::trim(s));
  if (e.empty()) errs::raise("email is required");
  // Counts bytes after trimming, so blanks around the address do not use up the limit.
  if (e.size() > maxEmailLen) errs::raisef("email must be at most {} characters", maxEmailLen);
  if (std::string why = addrSpecProblem(e); !why.empty()) {
    errs::raise(errs::Error::wrap(fmt::format("invalid email address {}", strs::quote(s)), errs::New(why)));
  }
  return e;
}

}  // namespace names
