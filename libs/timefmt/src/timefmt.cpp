#include "timefmt/timefmt.h"

#include <algorithm>
#include <ctime>

#include <fmt/core.h>

namespace timefmt {

namespace {

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int daysIn(int y, int m) {
  static const int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : k[m - 1];
}

}  // namespace

std::optional<TimePoint> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
                 se - offset;
  return TimePoint(std::chrono::seconds(secs) + std::chrono::microseconds(nanos / 1000));
}

TimePoint zeroTime() { return TimePoint(std::chrono::seconds(daysFromCivil(1, 1, 1) * 86400)); }

bool isZero(TimePoint t) { return t == zeroTime(); }

namespace {

constexpr int64_t kDay = 86400;

// A moment split into its day and the second within it, rounding towards
// the past, so that 1 s before the epoch is the last second of 1969.
struct DaySecond {
  int64_t day, second;
};

DaySecond splitDay(int64_t unixSeconds) {
  DaySecond d{unixSeconds / kDay, unixSeconds % kDay};
  if (d.second < 0) {
    d.second += kDay;
    --d.day;
  }
  return d;
}

// Moves a split moment by a zone offset (hours either way); the day count
// stays far from the ends of its range, so nothing can overflow.
DaySecond shift(DaySecond d, int64_t offset) {
  DaySecond by = splitDay(d.second + offset);
  return {d.day + by.day, by.second};
}

// The proleptic Gregorian date of a day count since 1970-01-01. The count
// of every int64 of seconds is within about 1.1e14 days, and no step below
// leaves 64 bits.
struct Civil {
  int64_t year;
  unsigned month, day;
};

Civil civilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

std::string yearText(int64_t y) { return y < 0 ? fmt::format("-{:04}", -y) : fmt::format("{:04}", y); }

// "2026-12-15", then dateSep and "02:17" or "02:17:05" when time is set.
std::string layout(DaySecond t, bool time, bool seconds, std::string_view dateSep = " ") {
  Civil c = civilFromDays(t.day);
  std::string out = fmt::format("{}-{:02}-{:02}", yearText(c.year), c.month, c.day);
  if (!time) return out;
  out += dateSep;
  out += fmt::format("{:02}:{:02}", t.second / 3600, t.second % 3600 / 60);
  if (seconds) out += fmt::format(":{:02}", t.second % 60);
  return out;
}

// The local zone's offset from UTC at a moment, in seconds. Beyond the
// years the C library can count, the offset of the last moment it can
// count stands in: zone rules do not change out there.
int64_t localOffset(int64_t unixSeconds) {
  constexpr int64_t kReach = int64_t{1} << 55;  // about a billion years
  std::time_t t = static_cast<std::time_t>(std::clamp(unixSeconds, -kReach, kReach));
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

std::string formatRFC3339(int64_t unixSeconds) { return layout(splitDay(unixSeconds), true, true, "T") + "Z"; }

std::string formatRFC3339(TimePoint t) {
  return formatRFC3339(std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

std::string localDateTime(int64_t unixSeconds, bool withSeconds) {
  return layout(shift(splitDay(unixSeconds), localOffset(unixSeconds)), true, withSeconds);
}

std::string utcDate(int64_t unixSeconds) { return layout(splitDay(unixSeconds), false, false); }

std::string utcDateTime(int64_t unixSeconds) { return layout(splitDay(unixSeconds), true, true); }

}  // namespace timefmt
