/*
 * Finds where one JSON value ends, taking a byte at a time so that the text may arrive in pieces
 * of any size. The position lives in a state and a stack of open brackets, and the value ends when
 * it completes with the stack empty. Each step answers that more is needed, that the value ended
 * with this byte or before it, or that the byte is wrong. It checks syntax only and stores none of
 * the text.
 */
#include "scanner.h"

namespace proto::detail {

namespace {
// The same limit as the reader that decodes the value afterwards.
constexpr size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

ValueScanner::Step ValueScanner::endValue() {
  // The state is not reset here, so the caller must stop stepping once a value has ended.
  if (stack_.empty()) return Step::End;
  s_ = S::AfterValue;
  return Step::More;
}

ValueScanner::Step ValueScanner::beginValue(char c) {
  switch (c) {
    case '{':
    case '[':
      // Bounds the stack, so a long run of opening brackets cannot grow it without limit.
      if (stack_.size() >= kMaxDepth) return Step::Error;
      stack_.push_back(c);
      s_ = c == '{' ? S::ObjectKeyOrEnd : S::ArrayValueOrEnd;
      return Step::More;
    // Keys and string values share the String state; this flag decides whether the closing quote
    // leads to a colon or ends a value.
    case '"': key_ = false; s_ = S::String; return Step::More;
    case '-': s_ = S::Minus; return Step::More;
    case '0': s_ = S::Zero; return Step::More;
    // Holds the letters still expected; each match removes one from the front.
    case 't': lit_ = "rue"; s_ = S::Literal; return Step::More;
    case 'f': lit_ = "alse"; s_ = S::Literal; return Step::More;
    case 'n': lit_ = "ull"; s_ = S::Literal; return Step::More;
    default:
      if (c >= '1' && c <= '9') {
        s_ = S::Int;
        return Step::More;
      }
      return Step::Error;
  }
}

// A number ends at the first byte that cannot extend it; that byte is then
// read as what follows the number.
ValueScanner::Step ValueScanner::afterNumber(char c) {
  // At the top level the byte is not part of the value, so EndBefore tells the caller that it is
  // unconsumed.
  if (stack_.empty()) return Step::EndBefore;
  s_ = S::AfterValue;
  // In [12] the ] arrives in state Int; read again as AfterValue, it closes the array and gives
  // End.
  return step(c);
}

ValueScanner::Step ValueScanner::step(char c) {
  switch (s_) {
    case S::Value:
      if (isSpace(c)) return Step::More;
      return beginValue(c);
    case S::ArrayValueOrEnd:
      if (isSpace(c)) return Step::More;
      if (c == ']') {
        stack_.pop_back();
        return endValue();
      }
      return beginValue(c);
    case S::ObjectKeyOrEnd:
    case S::ObjectKey:
      if (isSpace(c)) return Step::More;
      // Only a fresh object may close here. After a comma the state is ObjectKey, so {"a":1,} is
      // refused.
      if (c == '}' && s_ == S::ObjectKeyOrEnd) {
        stack_.pop_back();
        return endValue();
      }
      if (c != '"') return Step::Error;
      key_ = true;
      s_ = S::String;
      return Step::More;
    case S::AfterKey:
      if (isSpace(c)) return Step::More;
      if (c != ':') return Step::Error;
      s_ = S::Value;
      return Step::More;
    case S::AfterValue:
      if (isSpace(c)) return Step::More;
      if (c == ',') {
        // The stack is never empty in AfterValue, since endValue enters it only inside a
        // container. An array goes on to Value, not ArrayValueOrEnd, which makes [1,] an error.
        s_ = stack_.back() == '{' ? S::ObjectKey : S::Value;
        return Step::More;
      }
      if ((c == '}' && stack_.back() == '{') || (c == ']' && stack_.back() == '[')) {
        stack_.pop_back();
        return endValue();
      }
      return Step::Error;
    case S::String:
      if (c == '"') {
        if (key_) {
          s_ = S::AfterKey;
          return Step::More;
        }
        return endValue();
      }
      if (c == '\\') s_ = S::Escape;
      // JSON requires control characters in strings to be escaped, so a raw line feed is refused.
      if (static_cast<unsigned char>(c) < 0x20) return Step::Error;
      return Step::More;
    case S::Escape:
      if (c == 'u') {
        hex_ = 4;
        s_ = S::Hex;
        return Step::More;
      }
      if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) return Step::Error;
      s_ = S::String;
      return Step::More;
    case S::Hex:
      if (!isHex(c)) return Step::Error;
      if (--hex_ == 0) s_ = S::String;
      return Step::More;
    case S::Literal:
      if (c != lit_.front()) return Step::Error;
      lit_.remove_prefix(1);
      if (lit_.empty()) return endValue();
      return Step::More;
    case S::Minus:
      if (c == '0') {
        s_ = S::Zero;
        return Step::More;
      }
      if (isDigit(c)) {
        s_ = S::Int;
        return Step::More;
      }
      return Step::Error;
    case S::Int:
      if (isDigit(c)) return Step::More;
      [[fallthrough]];
    // Zero takes no further digits: in [01] the 1 is read as following a finished number and is
    // refused.
    case S::Zero:
      if (c == '.') {
        s_ = S::Dot;
        return Step::More;
      }
      if (c == 'e' || c == 'E') {
        s_ = S::Exp;
        return Step::More;
      }
      return afterNumber(c);
    case S::Dot:
      if (!isDigit(c)) return Step::Error;
      s_ = S::Frac;
      return Step::More;
    case S::Frac:
      if (isDigit(c)) return Step::More;
      if (c == 'e' || c == 'E') {
        s_ = S::Exp;
        return Step::More;
      }
      return afterNumber(c);
    case S::Exp:
      if (c == '+' || c == '-') {
        s_ = S::ExpSign;
        return Step::More;
      }
      [[fallthrough]];
    case S::ExpSign:
      // At least one digit must follow the exponent mark or its sign, so 1e and 1e+ are
      // incomplete.
      if (!isDigit(c)) return Step::Error;
      s_ = S::ExpDigits;
      return Step::More;
    case S::ExpDigits:
      if (isDigit(c)) return Step::More;
      return afterNumber(c);
  }
  return Step::Error;
}

bool ValueScanner::completeAtEOF() const {
  if (!stack_.empty()) return false;
  // A bare number has no closing byte, so only the end of input can finish it: 12 and 1.5 are
  // complete, while - and 1. are not.
  return s_ == S::Zero || s_ == S::Int || s_ == S::Frac || s_ == S::ExpDigits;
}

}  // namespace proto::detail
