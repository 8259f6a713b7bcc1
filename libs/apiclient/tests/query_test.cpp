#include "apiclient/query.h"

#include <gtest/gtest.h>

namespace {

TEST(Query, Encoding) {
  EXPECT_EQ(apiclient::query("/api/v1/apps", {}), "/api/v1/apps");
  EXPECT_EQ(apiclient::query("/api/v1/apps", apiclient::ownerQuery("")), "/api/v1/apps");
  EXPECT_EQ(apiclient::query("/api/v1/apps", apiclient::ownerQuery("bob")), "/api/v1/apps?owner=bob");
  apiclient::Values v{{"z", "last"}, {"a", "x y"}, {"m", "a&b=c/d?e+f%"}};
  v.add("a", "2");
  EXPECT_EQ(apiclient::query("/p", v), "/p?a=x+y&a=2&m=a%26b%3Dc%2Fd%3Fe%2Bf%25&z=last");
  v.set("a", "");  // set but empty still counts
  EXPECT_EQ(v.get("a"), "");
  EXPECT_TRUE(v.has("a"));
  apiclient::Values only{{"k", ""}};
  EXPECT_EQ(apiclient::query("/p", only), "/p?k=");
  EXPECT_EQ(apiclient::queryEscape("é~-_."), "%C3%A9~-_.");
  EXPECT_EQ(apiclient::queryEscape("a:b@c;d,e$"), "a%3Ab%40c%3Bd%2Ce%24");
}

TEST(Query, PathSegments) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain-name_1.2~", "plain-name_1.2~"},
      {"a b", "a%20b"},
      {"a/b", "a%2Fb"},
      {"...", "..."},
      {".a", ".a"},
      {"q?x#y", "q%3Fx%23y"},
      {"a;b,c", "a%3Bb%2Cc"},
      {"u:p@h&k=v+$", "u:p@h&k=v+$"},
      {"100%", "100%25"},
      {"ünï", "%C3%BCn%C3%AF"},
      {std::string("\x00\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(apiclient::pathEscape(c.in), c.want) << c.in;
}

// A URL parser resolves "." and ".." whether escaped or not, so they would
// send the request to another path: an argument error, never a request.
TEST(Query, SegmentsThatWouldChangeThePathAreRefused) {
  for (std::string_view s : {"", ".", ".."}) {
    errs::Error err = errs::capture([&] { apiclient::pathEscape(s); });
    ASSERT_TRUE(err) << s;
    EXPECT_TRUE(errs::is(err, apiclient::ErrBadSegment)) << s;
    EXPECT_EQ(errs::exitCode(err), 2) << s;
    EXPECT_EQ(err.message(), "invalid name \"" + std::string(s) + "\": a name cannot be empty, \".\" or \"..\"");
  }
}

}  // namespace
