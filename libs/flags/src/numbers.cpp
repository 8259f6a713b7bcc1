/*
 * Converts between text and integers, floating-point numbers and booleans following Go's literal
 * syntax. parseInt strips the sign and leaves digits, base and overflow to parseUint. parseFloat
 * tries the names of infinity and NaN, then checks the syntax itself before strtod_l does the
 * conversion, because the C function accepts a different set of spellings. Both number paths share
 * underscoresOK, which runs only when an underscore was seen. The parsers write their result on
 * success alone, so a failed call leaves the caller's value in place.
 */
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "flags/values.h"

namespace flags {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexLetter(char c) { return lower(c) >= 'a' && lower(c) <= 'f'; }

// Underscores may only stand between two digits, or between a base prefix
// and a digit; s is the literal without its sign.
bool underscoresOK(std::string_view s) {
  // Tracks the kind of the previous character. "1_000" passes, "1__0" fails at the second
  // underscore and "1_" fails at the end; "0x_f" passes because a prefix counts as a digit.
  char last = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    last = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    // Letters count as digits after 0x alone, so "1_e5" is refused: there the e is not a digit and
    // follows an underscore.
    if (isDigit(c) || (hex && isHexLetter(c))) {
      last = '0';
    } else if (c == '_') {
      if (last != '0') return false;
      last = '_';
    } else {
      if (last == '_') return false;
      last = '!';
    }
  }
  return last != '_';
}

}  // namespace

NumStatus parseUint(std::string_view s, uint64_t& out) {
  if (s.empty()) return NumStatus::Syntax;
  // The underscore check needs the literal with its prefix: "0_7" is valid, but the "_7" left
  // after stripping would be refused.
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" therefore falls to the octal
    // branch, where x is refused as a digit, while "0" leaves nothing to scan and yields zero.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits. For base 10 it is 1844674407370955162, whose
  // tenfold is 18446744073709551620, just above the maximum of 18446744073709551615.
  const uint64_t cutoff = max / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  // Digits are judged one by one and overflow ends the scan at once, so an
  // overlong number reads as out of range even when junk follows it.
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters map to 10 and up whatever the base; the comparison with base below rejects those
      // that do not belong.
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return NumStatus::Syntax;
    }
    if (d >= base) return NumStatus::Syntax;
    if (n >= cutoff) return NumStatus::Range;
    n *= base;
    uint64_t n1 = n + d;
    // The product fitted but adding the digit may still wrap, which shows as a smaller sum:
    // 18446744073709551610 + 6 becomes 0.
    if (n1 < n) return NumStatus::Range;
    n = n1;
  }
  if (underscores && !underscoresOK(whole)) return NumStatus::Syntax;
  out = n;
  return NumStatus::Ok;
}

NumStatus parseInt(std::string_view s, int64_t& out) {
  if (s.empty()) return NumStatus::Syntax;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  // A lone sign leaves an empty string and a second sign is not a digit, so both come back as
  // Syntax from here.
  if (NumStatus st = parseUint(s, un); st != NumStatus::Ok) return st;
  constexpr uint64_t cutoff = uint64_t{1} << 63;
  if (!neg && un >= cutoff) return NumStatus::Range;
  // The negative side reaches one further than the positive: 2^63 itself is allowed and becomes
  // the lowest int64_t, while 2^63 without a minus is out of range.
  if (neg && un > cutoff) return NumStatus::Range;
  out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return NumStatus::Ok;
}

namespace {

// Recognises the spellings of infinity and NaN; returns false when s is not one.
bool special(std::string_view s, double& out) {
  auto iequal = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      // Lowercases the input side alone, so the second argument must already be lowercase.
      if (lower(a[i]) != b[i]) return false;
    }
    return true;
  };
  double sign = 1;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    sign = rest[0] == '-' ? -1 : 1;
    rest.remove_prefix(1);
    if (iequal(rest, "inf") || iequal(rest, "infinity")) {
      out = sign * std::numeric_limits<double>::infinity();
      return true;
    }
    // A signed NaN ends here as not special, and floatSyntax then refuses it too.
    return false;
  }
  if (iequal(rest, "inf") || iequal(rest, "infinity")) {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (iequal(rest, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// Whether s is a whole float literal in Go's syntax.
bool floatSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t body = i;
  bool hex = false;
  // Requires a character after the x, so a bare "0x" is read as decimal and fails on the leftover
  // x.
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool sawDot = false, sawDigits = false, underscores = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      // A second point ends the mantissa; as it is no exponent letter either, the literal is
      // refused.
      if (sawDot) break;
      sawDot = true;
    } else if (isDigit(c) || (hex && isHexLetter(c))) {
      sawDigits = true;
    } else {
      break;
    }
  }
  // Digits may stand on either side of the point, so "5." and ".5" both pass while "." does not.
  if (!sawDigits) return false;
  const char expChar = hex ? 'p' : 'e';
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;  // a hex mantissa needs its binary exponent
  }
  if (i != s.size()) return false;
  return !underscores || underscoresOK(s.substr(body));
}

// strtod takes its decimal point from the current locale; a fixed "C" locale keeps "0.5" readable
// whatever the program has set. It is created on first use and kept for the life of the process.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

NumStatus parseFloat(std::string_view s, double& out) {
  if (special(s, out)) return NumStatus::Ok;
  if (!floatSyntax(s)) return NumStatus::Syntax;
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '_') clean += c;
  }
  // strtod reports range errors through errno but does not clear it on success, so a stale ERANGE
  // has to be removed first.
  errno = 0;
  char* end = nullptr;
  double v = strtod_l(clean.c_str(), &end, cLocale());
  if (end != clean.c_str() + clean.size()) return NumStatus::Syntax;
  // ERANGE is also set on underflow, hence the test for infinity: "1e400" is refused, while
  // "1e-400" is accepted as a value at or near zero.
  if (errno == ERANGE && std::isinf(v)) return NumStatus::Range;
  out = v;
  return NumStatus::Ok;
}

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

std::string formatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  // The shortest round-trip digits come from to_chars in scientific form
  // ("-1.2345e+06"); the layout is then chosen the way Go's %g does.
  char buf[64];
  // Called without a precision, to_chars gives the fewest digits that read back to the same
  // double. The longest such text is about 24 characters, well within the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars accepts a minus but not a plus, so the plus is skipped: "e+06" gives 6 and "e-05"
  // gives -5.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  const int nd = static_cast<int>(digits.size());
  // The value is digits[0].digits[1...] times 10^exp. 1500000 has digits "15" and exp 6 and prints
  // as "1.5e+06", while 123456 has exp 5 and stays plain.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ae = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in "1e-05".
    if (ae < 10) out += '0';
    out += std::to_string(ae);
    return out;
  }
  const int dp = exp + 1;  // digits before the decimal point
  // Three layouts: 0.0001 has dp -3 and becomes "0." + "000" + "1"; 100 has digits "1" and dp 3
  // and gets two zeros appended; 12.5 has digits "125" and dp 2 and is split after "12".
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out += digits;
  } else if (dp >= nd) {
    out += digits;
    out.append(static_cast<size_t>(dp - nd), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(dp));
    out += '.';
    out.append(digits, static_cast<size_t>(dp));
  }
  return out;
}

}  // namespace flags
