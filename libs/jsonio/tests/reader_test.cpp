/*
 * Tests the JSON reader on syntax errors, string decoding, raw values and nesting depth. Much of
 * it runs the same text twice, once whole and once through a source that hands it over in small
 * pieces, and expects equal results, so that a token cut at a piece boundary cannot change the
 * outcome.
 */
#include "jsonio/reader.h"

#include <gtest/gtest.h>

#include "errs/error.h"
#include "testkit/pieces.h"

namespace {

// Reads one value and insists that nothing follows it. Text that is accepted gives an empty
// message, which the callers compare against.
std::string errorIn(jsonio::Reader& r) {
  errs::Error e = errs::capture([&] {
    r.skipValue();
    if (!r.atEnd()) r.failChar("after top-level value");
  });
  return e.message();
}

// The error of the whole text, checked to be the same however the text
// arrives.
std::string errorOf(std::string_view text) {
  jsonio::Reader whole(text);
  std::string want = errorIn(whole);
  // Pieces of one byte cut at every possible place; the larger sizes also leave tokens partly
  // together.
  for (size_t n : {1, 2, 5}) {
    testkit::Pieces src(text, n);
    jsonio::Reader r(src);
    EXPECT_EQ(errorIn(r), want) << text << " in pieces of " << n;
  }
  return want;
}

// The position decides the wording. "01" is the complete number 0 followed by a stray '1', while
// "1.e5" fails inside the number because a digit must follow the dot. Text that merely stops, such
// as "tru", is reported as an unexpected end and not as a bad character.
TEST(Reader, SyntaxErrorsNameTheCharacterAndPlace) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"hello", "invalid character 'h' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"tru", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"{} x", "invalid character 'x' after top-level value"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.in), c.want) << c.in;
  // White space around the value is accepted, and -2.5e+3 passes through sign, fraction and signed
  // exponent.
  EXPECT_EQ(errorOf(" {\"a\": [1, -2.5e+3, true, null, \"x\"]} "), "");
}

TEST(Reader, StringsUnescapeAndRepairUTF8) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\n")", "a\"b\\c/d\n"},
      {R"("\u00e9\u2028")", "\xc3\xa9\xe2\x80\xa8"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {"\"x\xffy\"", "x\xef\xbf\xbdy"},
  };
  for (const auto& c : cases) {
    jsonio::Reader r(c.in);
    EXPECT_EQ(r.readString(), c.want) << c.in;
    // Escapes and characters cut between pieces decode the same.
    for (size_t n : {1, 2, 3}) {
      testkit::Pieces src(c.in, n);
      jsonio::Reader pr(src);
      EXPECT_EQ(pr.readString(), c.want) << c.in << " in pieces of " << n;
    }
  }
}

// Checks that a number such as 12345 comes back in one part even when pieces of one or two bytes
// cut through it.
TEST(Reader, PiecesKeepTokensWhole) {
  std::string text = R"({"a": {"b": [12345, -0, 1.5e3, true, false, null]}, "c": 9876543210, "d": "x"})";
  for (size_t n : {1, 2, 7}) {
    testkit::Pieces src(text, n);
    jsonio::Reader r(src);
    r.beginObject();
    std::string k;
    ASSERT_TRUE(r.nextKey(k));
    // The raw text starts at the value itself, without the space after the colon, and keeps inner
    // spacing and the spelling of -0 and 1.5e3.
    EXPECT_EQ(r.rawValue(), R"({"b": [12345, -0, 1.5e3, true, false, null]})");
    ASSERT_TRUE(r.nextKey(k));
    EXPECT_EQ(k, "c");
    EXPECT_EQ(r.readNumber(), "9876543210");
    ASSERT_TRUE(r.nextKey(k));
    EXPECT_EQ(r.readString(), "x");
    EXPECT_FALSE(r.nextKey(k));
    EXPECT_TRUE(r.atEnd());
    // The offset counts from the start of the whole text, not of the current piece.
    EXPECT_EQ(r.offset(), text.size());
  }
}

// A value that ends only with the text (a number, at the very end) is
// taken whole, or skipped, however the text arrives, and what follows
// fails as it does on the whole text.
TEST(Reader, ValuesEndingWithTheTextInPieces) {
  for (size_t n = 1; n <= 9; ++n) {
    // The padding shifts the number against the piece boundaries. With pieces of 7 and no padding,
    // the seven bytes of -12.5e3 fill one piece exactly, and no later byte shows that the number
    // is over.
    for (size_t pad = 0; pad < 8; ++pad) {
      SCOPED_TRACE(testing::Message() << "pieces of " << n << ", " << pad << " spaces");
      const std::string spaces(pad, ' ');
      std::string top = spaces + "-12.5e3";
      testkit::Pieces whole(top, n);
      jsonio::Reader r(whole);
      EXPECT_EQ(r.rawValue(), "-12.5e3");
      EXPECT_TRUE(r.atEnd());

      // The object is never closed, so the loop over its keys has to end by raising; nextKey
      // returning false would leave the message empty and fail the test.
      std::string text = "{\"a\":" + spaces + "1, \"skipped\": 12";
      testkit::Pieces cut(text, n);
      jsonio::Reader rc(cut);
      errs::Error e = errs::capture([&] {
        rc.beginObject();
        std::string k;
        while (rc.nextKey(k)) rc.skipValue();
      });
      EXPECT_EQ(e.message(), "unexpected end of JSON input");
    }
  }
}

TEST(Reader, RawValueIsTheExactText) {
  jsonio::Reader r(R"({"a": {"b": [1, 2]}, "c": 3})");
  r.beginObject();
  std::string k;
  ASSERT_TRUE(r.nextKey(k));
  EXPECT_EQ(k, "a");
  // After a raw value the reader must stand right behind it, so the next call finds key "c".
  EXPECT_EQ(r.rawValue(), R"({"b": [1, 2]})");
  ASSERT_TRUE(r.nextKey(k));
  EXPECT_EQ(r.readNumber(), "3");
  EXPECT_FALSE(r.nextKey(k));
  EXPECT_TRUE(r.atEnd());
}

TEST(Reader, DeepNestingIsRefused) {
  // The brackets are never closed either, so this message also shows that the limit is hit before
  // the end of the text.
  std::string deep(20000, '[');
  EXPECT_EQ(errorOf(deep), "exceeded max depth");
}

}  // namespace
