// Times as the Console writes them (RFC 3339 text, Unix seconds) and as
// people read them (local dates).
//
// Every 64-bit number of Unix seconds has exactly one text here: the
// calendar is the proleptic Gregorian one, a year past 9999 takes as many
// digits as it needs ("10000-01-01"), and a year before 1 AD is written in
// astronomical numbering with a minus sign (year 0 is 1 BC, "-0001" is
// 2 BC). No output goes through the C library's calendar, whose range ends
// where its year field does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace timefmt {

// Microseconds: the zero time (year 1) must fit, which nanoseconds in 64
// bits cannot hold.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// RFC 3339 with optional fractional seconds and a Z or ±hh:mm offset.
std::optional<TimePoint> parseRFC3339(std::string_view s);
// UTC, seconds precision with a "Z": 2026-12-15T02:17:05Z.
std::string formatRFC3339(TimePoint t);
// The same for Unix seconds, over their whole range.
std::string formatRFC3339(int64_t unixSeconds);
// True for the zero time (year 1), which means "never".
bool isZero(TimePoint t);
TimePoint zeroTime();

// Local wall time of Unix seconds: "2026-12-15 02:17" or, with seconds,
// "2026-12-15 02:17:05".
std::string localDateTime(int64_t unixSeconds, bool withSeconds);
// UTC date "2026-12-15".
std::string utcDate(int64_t unixSeconds);
// UTC date and time "2026-12-15 02:17:05".
std::string utcDateTime(int64_t unixSeconds);

}  // namespace timefmt
