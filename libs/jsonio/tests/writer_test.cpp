/*
 * Checks the JSON writer's output byte for byte: string escaping, indented layout, number
 * formatting and the embedding of ready-made JSON. Each writer appends to a string owned by the
 * test, which is compared once the outermost value is closed.
 */
#include "jsonio/writer.h"

#include <gtest/gtest.h>

#include "errs/error.h"

namespace {

std::string quotedJSON(std::string_view s) {
  std::string out;
  jsonio::appendQuoted(out, s);
  return out;
}

TEST(Writer, EscapesHTMLControlsAndInvalidUTF8) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"\\", R"("q\"\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"caf\xc3\xa9 \x7f", "\"caf\xc3\xa9 \x7f\""},
  };
  // Bytes that are valid UTF-8 pass through unchanged, as does DEL, while the stray byte 0xff
  // turns into one escaped replacement character.
  for (const auto& c : cases) EXPECT_EQ(quotedJSON(c.in), c.want) << c.in;
}

TEST(Writer, IndentedLayoutMatchesTheUsualEncoder) {
  std::string out;
  jsonio::Writer w(out, "  ");
  w.beginObject();
  w.key("a");
  w.integer(-1);
  w.key("list");
  w.beginArray();
  w.string("x");
  // An empty container stays on one line as {} or [], whereas one with content puts each element
  // on its own line.
  w.beginObject();
  w.endObject();
  w.endArray();
  w.key("empty");
  w.beginArray();
  w.endArray();
  w.key("n");
  w.null();
  w.endObject();
  EXPECT_EQ(out, "{\n  \"a\": -1,\n  \"list\": [\n    \"x\",\n    {}\n  ],\n  \"empty\": [],\n  \"n\": null\n}");
}

TEST(Writer, FloatsUseShortestForm) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{1.5, "1.5"},         {100, "100"},      {0.000001, "0.000001"}, {1e-7, "1e-7"},
               {1e21, "1e+21"},      {99.95, "99.95"},  {0, "0"},               {-2.5e-10, "-2.5e-10"},
               {123456789, "123456789"}};
  for (const auto& c : cases) EXPECT_EQ(jsonio::formatFloat(c.v), c.want);
  // JSON has no notation for infinity, so formatting must throw rather than emit text no reader
  // accepts.
  EXPECT_THROW(jsonio::formatFloat(std::numeric_limits<double>::infinity()), errs::Failure);
}

TEST(Writer, RawValuesAreValidatedAndReindented) {
  std::string out;
  jsonio::Writer w(out, "  ");
  w.beginObject();
  w.key("quotas");
  // The large integer exceeds the signed 64-bit range and a double's precision, so its digits must
  // survive as text. Spacing is laid out anew and the "<" inside the string is escaped.
  w.raw(R"({"hosts": 5,"big":12345678901234567890, "s":"<"})");
  w.endObject();
  EXPECT_EQ(out, "{\n  \"quotas\": {\n    \"hosts\": 5,\n    \"big\": 12345678901234567890,\n    \"s\": \"\\u003c\"\n  }\n}");
  std::string bad;
  jsonio::Writer w2(bad);
  EXPECT_THROW(w2.raw("{\"a\":}"), errs::Failure);
  // Raw text must hold exactly one value; the 2 after a complete 1 is refused.
  EXPECT_THROW(w2.raw("1 2"), errs::Failure);
}

}  // namespace
