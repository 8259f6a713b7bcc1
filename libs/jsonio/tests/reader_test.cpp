#include "jsonio/reader.h"

#include <gtest/gtest.h>

#include "errs/error.h"

namespace {

std::string errorOf(std::string_view text) {
  jsonio::Reader r(text);
  errs::Error e = errs::capture([&] {
    r.skipValue();
    if (!r.atEnd()) r.failChar("after top-level value");
  });
  return e.message();
}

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
  }
}

TEST(Reader, RawValueIsTheExactText) {
  jsonio::Reader r(R"({"a": {"b": [1, 2]}, "c": 3})");
  r.beginObject();
  std::string k;
  ASSERT_TRUE(r.nextKey(k));
  EXPECT_EQ(k, "a");
  EXPECT_EQ(r.rawValue(), R"({"b": [1, 2]})");
  ASSERT_TRUE(r.nextKey(k));
  EXPECT_EQ(r.readNumber(), "3");
  EXPECT_FALSE(r.nextKey(k));
  EXPECT_TRUE(r.atEnd());
}

TEST(Reader, DeepNestingIsRefused) {
  std::string deep(20000, '[');
  EXPECT_EQ(errorOf(deep), "exceeded max depth");
}

}  // namespace
