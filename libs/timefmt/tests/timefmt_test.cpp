#include "timefmt/timefmt.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

TEST(RFC3339, ParsesOffsetsFractionsAndRejectsJunk) {
  auto t = timefmt::parseRFC3339("2026-12-15T02:17:05Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(duration_cast<seconds>(t->time_since_epoch()).count(), 1797301025);
  auto f = timefmt::parseRFC3339("2026-12-15T03:17:05.5+01:00");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f - *t, milliseconds(500));
  EXPECT_TRUE(timefmt::isZero(*timefmt::parseRFC3339("0001-01-01T00:00:00Z")));
  EXPECT_EQ(timefmt::formatRFC3339(*t), "2026-12-15T02:17:05Z");
  EXPECT_EQ(timefmt::formatRFC3339(timefmt::zeroTime()), "0001-01-01T00:00:00Z");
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
  EXPECT_EQ(timefmt::utcDateTime(1797301025), "2026-12-15 02:17:05");
  EXPECT_EQ(timefmt::utcDateTime(60), "1970-01-01 00:01:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace
