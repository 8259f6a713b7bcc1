#include "flags/values.h"

namespace flags {
namespace {

// Appends to the reversed text rev the fractional digits of v / 10^prec
// (".5", ".25"), trailing zeros dropped and no point when the fraction is
// zero; returns the integer part.
uint64_t putFraction(std::string& rev, uint64_t v, int prec) {
  bool any = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    any = any || digit != '0';
    if (any) rev += digit;
    v /= 10;
  }
  if (any) rev += '.';
  return v;
}

void putInt(std::string& rev, uint64_t v) {
  do {
    rev += static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

constexpr uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool neg = n < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  // Built back to front, then reversed once.
  std::string rev;
  if (u < kSecond) {
    // Under a second: the largest unit below it that keeps an integer part.
    int prec;
    if (u < kMicro) {
      rev = "sn";
      prec = 0;
    } else if (u < kMilli) {
      rev = "s\xb5\xc2";  // "µs" (U+00B5), reversed bytewise
      prec = 3;
    } else {
      rev = "sm";
      prec = 6;
    }
    u = putFraction(rev, u, prec);
    putInt(rev, u);
  } else {
    rev = "s";
    u = putFraction(rev, u, 9);
    putInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev += 'm';
      putInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        putInt(rev, u);
      }
    }
  }
  if (neg) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;

uint64_t unitValue(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xc2\xb5s" || u == "\xce\xbcs") return kMicro;  // us, µs (micro sign), μs (mu)
  if (u == "ms") return kMilli;
  if (u == "s") return kSecond;
  if (u == "m") return 60 * kSecond;
  if (u == "h") return 3600 * kSecond;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return std::nullopt;
    // Integer part; an overflow here is an invalid duration.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      if (whole > kLimit / 10) return std::nullopt;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return std::nullopt;
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits past what 63 bits hold are read but add no precision.
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool saturated = false;
      size_t j = 0;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        if (saturated) continue;
        if (frac > (kLimit - 1) / 10) {
          saturated = true;
          continue;
        }
        uint64_t next = frac * 10 + static_cast<uint64_t>(s[j] - '0');
        if (next > kLimit) {
          saturated = true;
          continue;
        }
        frac = next;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return std::nullopt;
    size_t k = 0;
    while (k < s.size() && !(s[k] == '.' || isDigit(s[k]))) ++k;
    if (k == 0) return std::nullopt;  // missing unit
    const uint64_t unit = unitValue(s.substr(0, k));
    if (unit == 0) return std::nullopt;
    s.remove_prefix(k);
    if (whole > kLimit / unit) return std::nullopt;
    whole *= unit;
    if (frac > 0) {
      // Doubles keep fractions of an hour exact to the nanosecond.
      whole += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (whole > kLimit) return std::nullopt;
    }
    // Checked before adding: two terms of 2^63 each would wrap to zero.
    if (whole > kLimit - total) return std::nullopt;
    total += whole;
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace flags
