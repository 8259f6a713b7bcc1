/*
 * Pins down version parsing with a table of inputs, each with its expected success flag and value,
 * then checks printing and core comparison. The comparison test builds its operands with the same
 * parser, so a parsing fault can show up there too.
 */
#include "apiclient/version.h"

#include <gtest/gtest.h>

namespace {

TEST(Version, Parse) {
  struct Case {
    std::string in;
    bool ok;
    // Compared for rejected input as well, so a failed parse must return a value equal to an
    // empty-initialised Version.
    apiclient::Version want;
  } cases[] = {
      {"v1.2.3", true, {1, 2, 3, ""}},
      {"1.2.3-rc.1", true, {1, 2, 3, "rc.1"}},
      {"1.2.3\nmore text", true, {1, 2, 3, ""}},
      {"  1.2.3 \r\n", true, {1, 2, 3, ""}},
      {"0.10.999999", true, {0, 10, 999999, ""}},
      {"1.2.3-", true, {1, 2, 3, ""}},
      {"1.2.3-beta-2.X", true, {1, 2, 3, "beta-2.X"}},
      {"1.2", false, {}},
      {"1.2.3.4", false, {}},
      {"1.2.x", false, {}},
      {"1234567.0.0", false, {}},
      {"1.2.3-rc_1", false, {}},
      {"vv1.2.3", false, {}},
      {"1..3", false, {}},
      {"-1.2.3", false, {}},
      {"1.2.+3", false, {}},
      {"", false, {}},
      {"\n1.2.3", true, {1, 2, 3, ""}},  // leading blank lines are trimmed first
      {"1.2.3-" + std::string(58, 'a'), true, {1, 2, 3, std::string(58, 'a')}},  // 64 bytes
      {"1.2.3-" + std::string(59, 'a'), false, {}},                              // 65 bytes
  };
  for (const auto& c : cases) {
    auto [v, ok] = apiclient::ParseVersion(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    EXPECT_EQ(v, c.want) << c.in;
  }
}

TEST(Version, StringAndCompareCore) {
  EXPECT_EQ((apiclient::Version{1, 2, 3, ""}.String()), "1.2.3");
  EXPECT_EQ((apiclient::Version{1, 2, 3, "rc.1"}.String()), "1.2.3-rc.1");
  auto v = [](const char* s) { return apiclient::ParseVersion(s).first; };
  // The core is the three numbers, so the pre-release suffix does not count.
  EXPECT_EQ(v("1.2.3").CompareCore(v("1.2.3-rc.1")), 0);
  // Numeric order, not text order: 2 is below 10, though "2" sorts after "10".
  EXPECT_EQ(v("1.2.3").CompareCore(v("1.10.0")), -1);
  EXPECT_EQ(v("2.0.0").CompareCore(v("1.99.99")), 1);
  EXPECT_EQ(v("1.2.4").CompareCore(v("1.2.3")), 1);
  EXPECT_EQ(v("1.2.3").CompareCore(v("1.2.4")), -1);
}

}  // namespace
