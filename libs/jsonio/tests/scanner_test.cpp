/*
 * Checks the incremental JSON scanner by feeding it text whole and in small pieces and requiring
 * the same result however the input is cut. Most tests go through one helper, which drives the
 * scanner until it reports something other than a request for more, or the text runs out, and
 * condenses the run into an outcome. Tables then compare status, position and message. The last
 * test drives a scanner directly to read several values from one buffer.
 */
#include "jsonio/scanner.h"

#include <gtest/gtest.h>

namespace {

using jsonio::Scanner;
using Status = Scanner::Status;

struct Outcome {
  Status status = Status::More;
  size_t at = 0;  // bytes of the input the value took, or the refused byte
  bool complete = false;
  std::string message;
};

// Feeds text in pieces of `step` bytes (0: all at once), as a stream would
// deliver it.
Outcome scan(std::string_view text, size_t step = 0, size_t maxDepth = jsonio::kMaxDepth) {
  Scanner sc(maxDepth);
  Outcome o;
  size_t pos = 0;
  // The body runs before the length is tested, so empty text is still fed once and gets a status
  // from the scanner.
  do {
    size_t n = step == 0 ? text.size() : std::min(step, text.size() - pos);
    size_t used = 0;
    o.status = sc.feed(text.substr(pos, n), used);
    // Moves on by what the scanner took, not by the size of the piece. For "0," in steps of 1, the
    // second piece is the comma: the scanner takes none of it and reports End, so pos stays at 1.
    pos += used;
    if (o.status != Status::More) break;
  } while (pos < text.size());
  o.at = pos;
  // A bare number gives More, since another digit could follow, so the scanner must be asked
  // whether the input may stop there.
  o.complete = o.status == Status::End || (o.status == Status::More && sc.completeAtEOF());
  // The refused byte is not counted in used, so text[pos] is that byte, which the message has to
  // name.
  if (o.status == Status::Error || o.status == Status::TooDeep) o.message = sc.message(text[pos]);
  return o;
}

TEST(Scanner, FindsTheEndWhereverTheInputIsCut) {
  struct Case {
    std::string text;
    size_t end;  // where the first value ends
  } cases[] = {
      {R"( {"a" : [1, -2.5e+3, 0, 0.5E-7, true, false, null, "x\"}]\\\/\b\f\n\r\t\u00E9"], "b":{}} [)", 88},
      {R"("d}{\"1")", 8},
      {"[[], {}, [[{}]], \"\"]\n", 20},
      {"0,", 1},
      {"-12e9 ", 5},
      {"3.25}", 4},
      {"true false", 4},
      {"null", 4},
      // Strings carry any bytes at or above 0x20 unchecked: a decoder
      // repairs invalid UTF-8 later.
      {"\"\xff\xfe\xc3(\xed\xa0\x80\"x", 9},
  };
  for (const auto& c : cases) {
    // Step 1 cuts between every two bytes, including inside escapes, literals and exponents; the
    // other steps place the cuts elsewhere.
    for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(7)}) {
      Outcome o = scan(c.text, step);
      EXPECT_EQ(o.status, Status::End) << c.text << " step " << step;
      // Strings, literals and containers end with their own last byte, so "null" gives End at 4
      // with nothing after it. A number ends only when a byte that cannot belong to it arrives,
      // and that byte is left unread.
      EXPECT_EQ(o.at, c.end) << c.text << " step " << step;
    }
  }
}

TEST(Scanner, PartialInputAsksForMoreAndKnowsWhetherItCouldEndThere) {
  struct Case {
    const char* text;
    bool complete;
  } cases[] = {
      {"", false},    {"  ", false},     {"12", true},      {"-", false},   {"-0", true},
      {"1.", false},  {"1.5", true},     {"1e", false},     {"1e+", false}, {"1e+2", true},
      {"tru", false}, {"\"ab", false},   {"\"\\u00", false}, {"[1", false},  {"{\"a\":1", false},
      {"{\"a\"", false},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(0), size_t(1)}) {
      Outcome o = scan(c.text, step);
      EXPECT_EQ(o.status, Status::More) << c.text;
      // Every byte must have been taken even though the value is unfinished, so a caller need not
      // keep any of them to feed again.
      EXPECT_EQ(o.at, std::string_view(c.text).size()) << c.text;
      EXPECT_EQ(o.complete, c.complete) << c.text;
    }
  }
}

TEST(Scanner, RefusesAtTheFirstBadByteInTheReadersWords) {
  struct Case {
    std::string text;
    // Zero-based index of the refused byte. In "[01]" it is 2: the 0 is a whole number, so the 1
    // is refused as something after an array element.
    size_t at;
    const char* message;
  } cases[] = {
      {"\xff", 0, "invalid character '\\xff' looking for beginning of value"},
      {"[1,]", 3, "invalid character ']' looking for beginning of value"},
      {"{\"a\":1,}", 7, "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", 5, "invalid character '1' after object key"},
      {"{\"a\":1]", 6, "invalid character ']' after object key:value pair"},
      {"[{}}", 3, "invalid character '}' after array element"},
      {"\"a\tb\"", 2, "invalid character '\\t' in string literal"},
      {"\"\\x\"", 2, "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", 5, "invalid character 'g' in \\u hexadecimal character escape"},
      {"fals3", 4, "invalid character '3' in literal false (expecting 'e')"},
      {"[nUll]", 2, "invalid character 'U' in literal null (expecting 'u')"},
      {"--1", 1, "invalid character '-' in numeric literal"},
      {"[1.e]", 3, "invalid character 'e' after decimal point in numeric literal"},
      {"[1e-x]", 4, "invalid character 'x' in exponent of numeric literal"},
      {"[01]", 2, "invalid character '1' after array element"},
  };
  for (const auto& c : cases) {
    // Single-byte feeding shows that the wording rests on state kept between calls, such as which
    // letter of "false" was due.
    for (size_t step : {size_t(0), size_t(1)}) {
      Outcome o = scan(c.text, step);
      EXPECT_EQ(o.status, Status::Error) << c.text;
      EXPECT_EQ(o.at, c.at) << c.text;
      EXPECT_EQ(o.message, c.message) << c.text;
    }
  }
}

TEST(Scanner, DepthIsBoundedAndEveryLevelClosesWithItsOwnBracket) {
  auto nest = [](size_t n) {
    // Alternating objects and arrays, so the kind of each level matters.
    std::string open, close;
    // Closers go in at the front so that they mirror the openers. For n = 2 the result is
    // {"k":[0]}.
    for (size_t k = 0; k < n; ++k) {
      open += k % 2 ? "[" : "{\"k\":";
      close.insert(0, k % 2 ? "]" : "}");
    }
    return open + "0" + close;
  };
  for (size_t depth : {size_t(1), size_t(63), size_t(64), size_t(65), jsonio::kMaxDepth}) {
    std::string text = nest(depth);
    Outcome fits = scan(text, 0, depth);
    EXPECT_EQ(fits.status, Status::End) << depth;
    EXPECT_EQ(fits.at, text.size()) << depth;

    // The same text with one level less allowed. At depth 1 the limit is 0, so even the first
    // bracket is refused.
    Outcome deeper = scan(text, 3, depth - 1);
    EXPECT_EQ(deeper.status, Status::TooDeep) << depth;
    EXPECT_EQ(deeper.message, "exceeded max depth");

    // The wrong closer at the deepest level is caught.
    std::string crossed = text;
    // All openers come before the 0, so the first closer found belongs to the deepest level.
    // Swapping its kind turns {"k":[0]} into {"k":[0}}.
    size_t closeAt = crossed.find_first_of("]}");
    crossed[closeAt] = crossed[closeAt] == ']' ? '}' : ']';
    EXPECT_EQ(scan(crossed, 5).status, Status::Error) << depth;
  }
  // The default is the readers' limit; brackets inside strings are text.
  EXPECT_EQ(scan(std::string(jsonio::kMaxDepth, '[') + std::string(jsonio::kMaxDepth, ']')).status, Status::End);
  Outcome over = scan(std::string(jsonio::kMaxDepth + 1, '['));
  EXPECT_EQ(over.status, Status::TooDeep);
  // The brackets at indexes 0 to kMaxDepth - 1 fit; the one at index kMaxDepth is refused and not
  // counted as taken.
  EXPECT_EQ(over.at, jsonio::kMaxDepth);
  EXPECT_EQ(scan("[\"" + std::string(300, '[') + "\"]", 1, 1).status, Status::End);
}

TEST(Scanner, ResetStartsTheNextValue) {
  Scanner sc;
  std::string_view in = "{\"a\":[1]} 7 x";
  size_t used = 0;
  ASSERT_EQ(sc.feed(in, used), Status::End);
  EXPECT_EQ(used, 9u);
  in.remove_prefix(used);
  sc.reset();
  // Leading blanks count towards used, and each call sets it afresh: it goes from 9 to 2 here, for
  // the blank and the 7. The blank after the 7 ends the number and stays in the input.
  ASSERT_EQ(sc.feed(in, used), Status::End);
  EXPECT_EQ(in.substr(0, used), " 7");
  in.remove_prefix(used);
  sc.reset();
  EXPECT_EQ(sc.feed(in, used), Status::Error);
  // Of " x" the blank is taken and the x refused, so used stops at 1.
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(sc.depth(), 0u);
}

}  // namespace
