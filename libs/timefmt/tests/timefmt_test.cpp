/*
 * Checks the timefmt parsers and formatters against fixed moments, mostly the second count
 * 1797301025, which is 2026-12-15 02:17:05 in UTC. The RFC 3339 test goes from text to time point
 * and back, while the others go from a count of seconds to text. TZ is state of the whole process,
 * so a test that depends on it sets it and calls tzset before formatting, and those that chose
 * another zone put UTC back at the end.
 */
#include "timefmt/timefmt.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <limits>

using namespace std::chrono;

namespace {

TEST(RFC3339, ParsesOffsetsFractionsAndRejectsJunk) {
  auto t = timefmt::parseRFC3339("2026-12-15T02:17:05Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(duration_cast<seconds>(t->time_since_epoch()).count(), 1797301025);
  auto f = timefmt::parseRFC3339("2026-12-15T03:17:05.5+01:00");
  ASSERT_TRUE(f);
  // 03:17:05.5 at +01:00 is 02:17:05.5 in UTC, so the two differ by the fraction alone.
  EXPECT_EQ(*f - *t, milliseconds(500));
  EXPECT_TRUE(timefmt::isZero(*timefmt::parseRFC3339("0001-01-01T00:00:00Z")));
  EXPECT_EQ(timefmt::formatRFC3339(*t), "2026-12-15T02:17:05Z");
  EXPECT_EQ(timefmt::formatRFC3339(timefmt::zeroTime()), "0001-01-01T00:00:00Z");
  // In order: empty, no time, no zone, a day February lacks, a point with no digits after it, hour
  // 25, and a character left over after the zone.
  for (const char* bad : {"", "2026-12-15", "2026-12-15T02:17:05", "2026-02-30T00:00:00Z", "2026-12-15T02:17:05.Z",
                          "2026-12-15T25:00:00Z", "2026-12-15T02:17:05Zx"}) {
    EXPECT_FALSE(timefmt::parseRFC3339(bad)) << bad;
  }
}

TEST(LocalTimes, FollowTheTimeZone) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(timefmt::localDateTime(1797301025, false), "2026-12-15 02:17");
  EXPECT_EQ(timefmt::localDateTime(1797301025, true), "2026-12-15 02:17:05");
  EXPECT_EQ(timefmt::utcDate(1797301025), "2026-12-15");
}

TEST(UTCTimes, IgnoreTheTimeZone) {
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  // New York is five hours behind in December, so a formatter that followed TZ would give
  // 2026-12-14 21:17:05.
  EXPECT_EQ(timefmt::utcDateTime(1797301025), "2026-12-15 02:17:05");
  EXPECT_EQ(timefmt::utcDateTime(60), "1970-01-01 00:01:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

// Every number of seconds the Console can send has one text, the same in
// every layout: past year 9999, before the epoch, and at both ends of 64
// bits, where the C library's calendar gives up.
TEST(UTCTimes, CoverTheWholeRange) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int64_t secs;
    const char* want;
  };
  // Neighbouring values sit on both sides of each change of form: the year grows to five digits
  // after 9999, and one second before year 0000 comes -0001, with its sign and four-digit padding.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},
      {-1, "1969-12-31 23:59:59"},
      {1797301025, "2026-12-15 02:17:05"},
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, "10000-01-01 00:00:00"},
      {-62135596800, "0001-01-01 00:00:00"},
      {-62167219200, "0000-01-01 00:00:00"},
      {-62167219201, "-0001-12-31 23:59:59"},
      {kMax, "292277026596-12-04 15:30:07"},
      {kMin, "-292277022657-01-27 08:29:52"},
  };
  for (const auto& c : cases) {
    // The other two layouts are derived from this one text: the part before the blank is the date,
    // and a T in place of the blank plus a final Z gives RFC 3339.
    std::string want = c.want;
    size_t blank = want.find(' ');
    EXPECT_EQ(timefmt::utcDateTime(c.secs), want) << c.secs;
    EXPECT_EQ(timefmt::utcDate(c.secs), want.substr(0, blank)) << c.secs;
    EXPECT_EQ(timefmt::formatRFC3339(c.secs), want.substr(0, blank) + "T" + want.substr(blank + 1) + "Z") << c.secs;
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(timefmt::localDateTime(kMax, true), "292277026596-12-04 15:30:07");
  EXPECT_EQ(timefmt::localDateTime(253402300800, false), "10000-01-01 00:00");
  // A zone's offset carries a moment across the day, the year and the sign.
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  // EST5 is a fixed five hours west of UTC, so 18000 seconds come off and midnight of year 10000
  // falls back to 19:00 in year 9999.
  EXPECT_EQ(timefmt::localDateTime(253402300800, true), "9999-12-31 19:00:00");
  EXPECT_EQ(timefmt::localDateTime(-62167219200, true), "-0001-12-31 19:00:00");
  EXPECT_EQ(timefmt::localDateTime(kMin, true), "-292277022657-01-27 03:29:52");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace
