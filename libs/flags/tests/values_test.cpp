/*
 * Checks that flag values are read and printed by Go's conventions, mostly through tables of
 * literal inputs and expected results. The number parsers return a status and write through a
 * reference, so the signed integer and float loops seed the target and check it again after a
 * failure. The bool and duration parsers return an optional instead. The formatter tables compare
 * exact text, and the closing test joins both directions by parsing what the formatter printed.
 * Loops stream the row's text into the assertions, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "flags/values.h"

namespace {

using flags::NumStatus;
using namespace std::chrono_literals;

struct IntCase {
  std::string in;
  NumStatus status;
  // Compared only when status is Ok; refused rows hold 0 as filler.
  int64_t value;
};

TEST(ParseInt, GoBaseZeroSyntax) {
  // An underscore may stand only between digits or right after a base prefix, and a leading 0
  // counts as such a prefix: "0_7" is octal 7, while "1_" and "1__0" are refused. The Range rows
  // sit one past each end of int64_t, next to the accepted limits.
  const IntCase cases[] = {
      {"0", NumStatus::Ok, 0},
      {"-0", NumStatus::Ok, 0},
      {"+17", NumStatus::Ok, 17},
      {"-1", NumStatus::Ok, -1},
      {"0x1f", NumStatus::Ok, 31},
      {"0X1F", NumStatus::Ok, 31},
      {"-0x10", NumStatus::Ok, -16},
      {"0b101", NumStatus::Ok, 5},
      {"0o17", NumStatus::Ok, 15},
      {"017", NumStatus::Ok, 15},  // a leading 0 is octal
      {"00", NumStatus::Ok, 0},
      {"1_000", NumStatus::Ok, 1000},
      {"0_7", NumStatus::Ok, 7},
      {"0x_1f", NumStatus::Ok, 31},
      {"9223372036854775807", NumStatus::Ok, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", NumStatus::Ok, std::numeric_limits<int64_t>::min()},
      {"", NumStatus::Syntax, 0},
      {"+", NumStatus::Syntax, 0},
      {"-", NumStatus::Syntax, 0},
      {"+-1", NumStatus::Syntax, 0},
      {"08", NumStatus::Syntax, 0},
      {"0x", NumStatus::Syntax, 0},
      {"0b", NumStatus::Syntax, 0},
      {"0B2", NumStatus::Syntax, 0},
      {"0O8", NumStatus::Syntax, 0},
      {"_1", NumStatus::Syntax, 0},
      {"1_", NumStatus::Syntax, 0},
      {"1__0", NumStatus::Syntax, 0},
      {"0x1f_", NumStatus::Syntax, 0},
      {" 1", NumStatus::Syntax, 0},
      {"1 ", NumStatus::Syntax, 0},
      {"12a", NumStatus::Syntax, 0},
      {"1e3", NumStatus::Syntax, 0},
      {"9223372036854775808", NumStatus::Range, 0},
      {"-9223372036854775809", NumStatus::Range, 0},
      {"0xffffffffffffffffff", NumStatus::Range, 0},
      // Overflow is noticed before the junk that follows it.
      {"99999999999999999999x", NumStatus::Range, 0},
  };
  for (const auto& c : cases) {
    // No row expects 42, so a parser that stores anything on failure, even a zero, is caught.
    int64_t v = 42;
    EXPECT_EQ(flags::parseInt(c.in, v), c.status) << c.in;
    EXPECT_EQ(v, c.status == NumStatus::Ok ? c.value : 42) << c.in << ": a failed parse must not touch the target";
  }
}

TEST(ParseUint, RefusesSignsAndKeepsFullRange) {
  uint64_t v = 0;
  EXPECT_EQ(flags::parseUint("18446744073709551615", v), NumStatus::Ok);
  EXPECT_EQ(v, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(flags::parseUint("18446744073709551616", v), NumStatus::Range);
  // Underscores may group hex digits too: a 1 followed by eight hex zeros is 16^8, which is 2^32.
  EXPECT_EQ(flags::parseUint("0x1_0000_0000", v), NumStatus::Ok);
  EXPECT_EQ(v, 1ull << 32);
  // A sign is a syntax error rather than a range error, and "+1" is refused although its value
  // would fit.
  EXPECT_EQ(flags::parseUint("-1", v), NumStatus::Syntax);
  EXPECT_EQ(flags::parseUint("+1", v), NumStatus::Syntax);
}

TEST(ParseFloat, GoLiteralSyntax) {
  const double inf = std::numeric_limits<double>::infinity();
  // A hex exponent counts powers of two: "0x1.8p3" is 1.5 times 8, so 12. Overflow is reported as
  // Range, whereas a value too small to represent is Ok and becomes 0.
  struct Case {
    std::string in;
    NumStatus status;
    double value;
  } cases[] = {
      {"1.5e3", NumStatus::Ok, 1500},
      {".5", NumStatus::Ok, 0.5},
      {"5.", NumStatus::Ok, 5},
      {"-0", NumStatus::Ok, -0.0},
      {"1E5", NumStatus::Ok, 1e5},
      {"1_000.5", NumStatus::Ok, 1000.5},
      {"1e1_0", NumStatus::Ok, 1e10},
      {"0x1p-2", NumStatus::Ok, 0.25},
      {"0x1.8p3", NumStatus::Ok, 12},
      {"0X1P+2", NumStatus::Ok, 4},
      {"0x_1p2", NumStatus::Ok, 4},
      {"inf", NumStatus::Ok, inf},
      {"+Inf", NumStatus::Ok, inf},
      {"-INFINITY", NumStatus::Ok, -inf},
      {"1.7976931348623157e308", NumStatus::Ok, std::numeric_limits<double>::max()},
      {"1e-400", NumStatus::Ok, 0},      // underflow rounds, it is no error
      {"5e-324", NumStatus::Ok, 5e-324}, // smallest denormal
      {"1e309", NumStatus::Range, 0},
      {"-1e309", NumStatus::Range, 0},
      {"0x1p2000", NumStatus::Range, 0},
      {"", NumStatus::Syntax, 0},
      {".", NumStatus::Syntax, 0},
      {"1e", NumStatus::Syntax, 0},
      {"1e+", NumStatus::Syntax, 0},
      {"1.5.3", NumStatus::Syntax, 0},
      {"0x1", NumStatus::Syntax, 0},  // hex needs its p exponent
      {"0x.p1", NumStatus::Syntax, 0},
      {"1_.5", NumStatus::Syntax, 0},
      {"_1", NumStatus::Syntax, 0},
      {"infin", NumStatus::Syntax, 0},
      {"+nan", NumStatus::Syntax, 0},
      {" 1", NumStatus::Syntax, 0},
      {"0b1", NumStatus::Syntax, 0},
  };
  for (const auto& c : cases) {
    double v = 42;
    EXPECT_EQ(flags::parseFloat(c.in, v), c.status) << c.in;
    if (c.status == NumStatus::Ok) {
      EXPECT_EQ(v, c.value) << c.in;
      // Zero and negative zero compare equal, so only the sign bit shows that "-0" kept its sign.
      EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.in;
    } else {
      EXPECT_EQ(v, 42) << c.in;
    }
  }
  // NaN is unequal even to itself, so the table's equality check could not hold it. Unlike
  // infinity, it takes no sign, as the "+nan" row shows.
  double v = 0;
  EXPECT_EQ(flags::parseFloat("NaN", v), NumStatus::Ok);
  EXPECT_TRUE(std::isnan(v));
}

TEST(ParseBool, ExactlyTheTwelveSpellings) {
  for (const char* s : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(flags::parseBool(s), true) << s;
  // An empty optional does not equal false, so a refused spelling cannot pass here as a parsed
  // false.
  for (const char* s : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_EQ(flags::parseBool(s), false) << s;
  for (const char* s : {"", "yes", "on", "tRUE", "2", " true"}) EXPECT_EQ(flags::parseBool(s), std::nullopt) << s;
}

TEST(FormatFloat, ShortestWithGoLayout) {
  // Plain digits are used for decimal exponents from -4 to 5 and the e form outside them: 999999
  // stays plain but 1e6 becomes "1e+06", and 0.0001 stays plain but 1e-5 does not. The exponent
  // has a sign and at least two digits.
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {12, "12"},
      {100000, "100000"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {123456789, "1.23456789e+08"},
      {1e-4, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1e-05"},
      {-1e-7, "-1e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(flags::formatFloat(c.in), c.want) << c.want;
}

TEST(FormatDuration, GoDurationString) {
  // Below one second a single unit is chosen, with trailing zeros of the fraction dropped and no
  // rounding up: 999999999ns stays in ms. From one minute on, the smaller units are printed even
  // when zero, as in "1m0s", and hours are the largest unit. The minimum's magnitude is one more
  // than int64_t can hold, so negating it in that type would overflow.
  struct Case {
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {-1ns, "-1ns"},
      {999ns, "999ns"},
      {1000ns, "1\xc2\xb5s"},
      {1500ns, "1.5\xc2\xb5s"},
      {1100ns, "1.1\xc2\xb5s"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {60s, "1m0s"},
      {61s, "1m1s"},
      {1h, "1h0m0s"},
      {-(1h + 1min + 1s + 1ms), "-1h1m1.001s"},
      {24h, "24h0m0s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(flags::formatDuration(c.in), c.want) << c.want;
}

TEST(ParseDuration, GoSyntax) {
  const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  // Terms add up: "3.5m2.25s" is 210 s plus 2.25 s, or 212.25 s. Fractions below a nanosecond are
  // cut, not rounded, so "1.9ns" gives 1. A magnitude of 2^63 ns is accepted only with a minus
  // sign.
  struct Case {
    std::string in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"1h", 3600'000'000'000},
      {"1.5h", 5400'000'000'000},
      {"90s", 90'000'000'000},
      {"1h30m", 5400'000'000'000},
      {"3.5m2.25s", 212'250'000'000},
      {"-1.5h", -5400'000'000'000},
      {"+5s", 5'000'000'000},
      {".5s", 500'000'000},
      {"5.s", 5'000'000'000},
      {"1ns", 1},
      {"1us", 1000},
      {"1\xc2\xb5s", 1000},  // micro sign
      {"1\xce\xbcs", 1000},  // Greek mu
      {"1ms", 1000'000},
      {"0.1ns", 0},
      {"1.9ns", 1},
      {"00001s", 1'000'000'000},
      {"1.123456789123s", 1'123'456'789},
      {"1.0000000000000000000001s", 1'000'000'000},  // excess fraction digits are read and dropped
      {"9223372036854775807ns", max},
      {"2562047h47m16.854775807s", max},
      {"-9223372036854775808ns", min},
      {"", std::nullopt},
      {"1", std::nullopt},          // missing unit
      {"1d", std::nullopt},         // unknown unit
      {"1hh", std::nullopt},
      {"1e3s", std::nullopt},
      {".s", std::nullopt},
      {"-.s", std::nullopt},
      {"1h-5m", std::nullopt},
      {"5s5", std::nullopt},
      {" 1s", std::nullopt},
      {"9223372036854775808ns", std::nullopt},
      {"2562047h47m16.854775808s", std::nullopt},
      {"2562048h", std::nullopt},
      {"-9223372036854775809ns", std::nullopt},
      // Two halves of 2^63 would wrap the unsigned sum to zero.
      {"9223372036854775808ns9223372036854775808ns", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = flags::parseDuration(c.in);
    // Asks whether a result is expected, not whether it is nonzero, so rows wanting 0 still have
    // to parse.
    if (!c.want) {
      EXPECT_FALSE(got) << c.in;
    } else {
      // Must be an ASSERT, because the next line dereferences the result.
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(got->count(), *c.want) << c.in;
    }
  }
}

TEST(Duration, FormattedTextReadsBack) {
  // The fixed seed gives the same sequence on every run, so a failure can be reproduced.
  std::mt19937_64 rng(1);
  for (int i = 0; i < 2000; ++i) {
    // Spread over every magnitude, both signs.
    int64_t n = static_cast<int64_t>(rng() >> (rng() % 64));
    // Any shift above zero clears the top bit and leaves n nonnegative, so a further draw decides
    // the sign.
    if (rng() & 1) n = -n;
    std::string text = flags::formatDuration(std::chrono::nanoseconds(n));
    auto back = flags::parseDuration(text);
    ASSERT_TRUE(back) << text;
    // Exact equality is right here because the text keeps every nanosecond.
    EXPECT_EQ(back->count(), n) << text;
  }
}

}  // namespace
