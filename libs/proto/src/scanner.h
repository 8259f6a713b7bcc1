// Finds where one JSON value ends in a byte stream that arrives in pieces,
// checking its syntax byte by byte so that garbage is refused as soon as it
// arrives rather than when (if ever) the value would have closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace proto::detail {

class ValueScanner {
public:
  enum class Step {
    More,     // the byte belongs to the value, which goes on
    End,      // the byte closed the value
    EndBefore,  // the value (a number) ended just before this byte
    Error,    // the byte cannot follow what came before
  };

  // Feeds the next byte; the first byte fed must not be white space.
  Step step(char c);
  // Whether the value is complete when the input ends here.
  bool completeAtEOF() const;

private:
  enum class S : uint8_t {
    Value, ArrayValueOrEnd, ObjectKeyOrEnd, ObjectKey, AfterKey, AfterValue,
    String, Escape, Hex, Literal,
    Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits,
  };
  Step beginValue(char c);
  Step endValue();
  Step afterNumber(char c);

  S s_ = S::Value;
  std::vector<char> stack_;  // '{' or '[' per open container
  bool key_ = false;          // the current string is an object key
  int hex_ = 0;               // \u digits still expected
  std::string_view lit_;      // rest of true/false/null still expected
};

}  // namespace proto::detail
