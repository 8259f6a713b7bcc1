/*
 * Holds the text helpers to exact byte results, mostly through tables of input and expected output
 * run by one loop. Hex escapes spell the non-ASCII and malformed bytes, so each case shows exactly
 * what is decoded. A failing table case prints its input.
 */
#include "strs/escape.h"
#include "strs/shell.h"
#include "strs/strs.h"

#include <gtest/gtest.h>

#include "strs/bytes.h"

namespace {

TEST(Quote, EscapesLikeMessagesExpect) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"bogus", "\"bogus\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n", "\"tab\\there\\n\""},
      {std::string("\x01", 1), "\"\\x01\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", "\"\\xff\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(strs::quote(c.in), c.want) << c.in;
}

TEST(UTF8, CutsStopAtCharacterBoundaries) {
  std::string s = "ab\xc3\xa9z";  // a b é z
  EXPECT_EQ(strs::cutUTF8(s, 2), "ab");
  EXPECT_EQ(strs::cutUTF8(s, 3), "ab");  // would split é
  EXPECT_EQ(strs::cutUTF8(s, 4), "ab\xc3\xa9");
  EXPECT_EQ(strs::cutUTF8(s, 99), s);
  std::string emoji = "\xf0\x9f\x98\x80x";
  // All four bytes are one character: the scan goes from index 3 back to 0, and nothing whole fits
  // in 3 bytes.
  EXPECT_EQ(strs::cutUTF8(emoji, 3), "");
  EXPECT_EQ(strs::cutUTF8(emoji, 4), "\xf0\x9f\x98\x80");
  // Invalid bytes count as one character each.
  EXPECT_EQ(strs::cutUTF8("\xff\xfe\xfd", 2), "\xff\xfe");
}

TEST(UTF8, InvalidBytesAreReplaced) {
  EXPECT_EQ(strs::validUTF8("ok"), "ok");
  EXPECT_EQ(strs::validUTF8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(strs::validUTF8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  // A lead byte whose continuation is cut off by the end of the text.
  EXPECT_FALSE(strs::isValidUTF8("\xc3"));
  EXPECT_TRUE(strs::isValidUTF8("\xc3\xa9"));
}

TEST(Text, TrimSplitJoin) {
  EXPECT_EQ(strs::trim("  \t hvt_x \n"), "hvt_x");
  // C2 A0 is a no-break space, removed as a pair at both ends.
  EXPECT_EQ(strs::trim("\xc2\xa0x\xc2\xa0"), "x");
  EXPECT_EQ(strs::trimRight("http://h///", "/"), "http://h");
  EXPECT_EQ(strs::split("a/b/c", "/"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(strs::join({"signals", "admin"}, ", "), "signals, admin");
  EXPECT_EQ(strs::toLower("EnAbled"), "enabled");
}

// The NUL case passes a length because a plain literal would end at the NUL. The C1 case splits
// its literal so that "31" is not read as more hex digits after \x9b.
TEST(Text, EscapeControlsForTheTerminal) {
  struct Case {
    std::string in, keep, want;
  } cases[] = {
      {"plain text, caf\xc3\xa9 \xe2\x86\x92 C:\\dir \xf0\x9f\x99\x82", "", "plain text, caf\xc3\xa9 \xe2\x86\x92 C:\\dir \xf0\x9f\x99\x82"},
      {"", "", ""},
      {"a\tb\nc\rd", "", "a\\tb\\nc\\rd"},
      {"a\tb\nc\rd", "\n\t", "a\tb\nc\\rd"},
      {std::string("nul\0x", 5), "", "nul\\x00x"},
      {"\x1b]0;title\x07\x1b[2J", "", "\\x1b]0;title\\x07\\x1b[2J"},
      {"del\x7f", "\x7f", "del\\x7f"},  // DEL is never kept
      {"c1 \xc2\x85 \xc2\x9b" "31m \xc2\xa0nbsp", "", "c1 \\u0085 \\u009b31m \xc2\xa0nbsp"},
      {"bad \xff\xfe \xc3", "", "bad \\xff\\xfe \\xc3"},
  };
  // The input is quoted in the message so that its control bytes do not reach the terminal raw.
  for (const auto& c : cases) EXPECT_EQ(strs::escapeControls(c.in, c.keep), c.want) << strs::quote(c.in);
  std::string out = "kept:";
  // The escape is added after what out already holds.
  strs::appendEscapedControls(out, "\x1b");
  EXPECT_EQ(out, "kept:\\x1b");
}

TEST(Text, IECBytes) {
  // INT64_MAX is the largest input: divided by 1024 six times it is just under 8, which rounds to
  // 8.0.
  const std::pair<int64_t, const char*> cases[] = {
      {-5, ""},          {0, ""},
      {1, "1 B"},        {1023, "1023 B"},
      {1024, "1.0 KiB"}, {1536, "1.5 KiB"},
      {1048576, "1.0 MiB"}, {1319413953331, "1.2 TiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(strs::iecBytes(n), want) << n;
}

}  // namespace

// The scheme must stand at the very start, so an option placed before a URL is refused. Its case
// is ignored in the check but kept in the result.
TEST(Shell, PasteableURLs) {
  struct Case {
    std::string url, want;
  };
  std::vector<Case> cases = {
      {"https://console.test/api/v1/signals/ingest/abc123", "https://console.test/api/v1/signals/ingest/abc123"},
      {"http://127.0.0.1:8080/r/x_y-z.~%41", "http://127.0.0.1:8080/r/x_y-z.~%41"},
      {"HTTPS://console.test/r", "HTTPS://console.test/r"},
      // Shell characters are quoted, a quote inside closed and reopened.
      {"https://c.test/r/$(reboot)", "'https://c.test/r/$(reboot)'"},
      {"https://c.test/r;rm -rf ~", "'https://c.test/r;rm -rf ~'"},
      {"https://c.test/a'b", "'https://c.test/a'\\''b'"},
      {"https://c.test/r?a=1&b=2", "'https://c.test/r?a=1&b=2'"},
      // Not an http(s) URL with a host: refused.
      {"", ""},
      {"/api/v1/signals/ingest/abc", ""},
      {"-o/etc/passwd https://c.test/r", ""},
      {"file:///etc/passwd", ""},
      {"https:///path", ""},
      {"https://", ""},
      // Control characters and invalid UTF-8 can hide what is pasted.
      {"https://c.test/r\n; reboot", ""},
      {"https://c.test/r\x1b[2K", ""},
      {std::string("https://c.test/r\xff"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strs::pasteableURL(c.url), c.want) << strs::quote(c.url);
}
