/*
 * Checks JSON syntax byte by byte with a state machine that can stop and resume at any byte. Each
 * call of feed takes up the state, depth and container kinds the last one left, and reports
 * whether the value needs more input, has ended, is malformed or nests too deep. The offending
 * byte is left unread and the state kept, so message can afterwards describe the failure from that
 * state. A number has no closing byte of its own, so at the end of the input completeAtEOF decides
 * whether the value was finished.
 */
#include "jsonio/scanner.h"

#include <array>

#include "strs/strs.h"

namespace jsonio {

namespace {

// Byte classes: one table load per byte on the paths that run longest
// (white space, digits, the plain bytes of strings).
enum : uint8_t { kSpace = 1, kDigit = 2, kHex = 4, kStringStop = 8 };

// Digits carry two classes, since they are hex digits as well. Bytes from 0x80 up have no class,
// so strings run straight over them and UTF-8 is not checked here.
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  for (int c = 0; c < 0x20; ++c) t[c] |= kStringStop;
  t['"'] |= kStringStop;
  t['\\'] |= kStringStop;
  return t;
}();

inline bool is(unsigned char c, uint8_t cls) { return (kClass[c] & cls) != 0; }

bool isEscape(unsigned char c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    default: return false;
  }
}

// The outer characters of the quoted form are replaced by single quotes, so a newline shows as
// '\n'. The two quote characters are handled first because they need the opposite escaping: '
// takes a backslash here and " does not.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = strs::quote(std::string_view(&c, 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

}  // namespace

std::string invalidCharacter(char c, std::string_view context) {
  std::string out = "invalid character " + quoteChar(c);
  out += ' ';
  out += context;
  return out;
}

// Sets used to the number of bytes consumed. On Error that is the index of the bad byte; on End it
// is the index just past the value, which for a number is the byte that stopped it. More means all
// of the input was consumed. End does not put the state back to S::Value, so another value needs a
// scanner in its starting state.
Scanner::Status Scanner::feed(std::string_view in, size_t& used) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const end = begin + in.size();
  const auto* p = begin;
  S s = s_;
  Status st = Status::More;
  unsigned char c = 0;
  while (p < end) {
    c = *p;
    switch (s) {
      case S::Value:
      case S::ArrayFirst:
        if (is(c, kSpace)) {
          ++p;
          continue;
        }
        // Only the state right after '[' accepts ']'. A comma leads to S::Value instead, so "[1,]"
        // fails at the bracket. ObjectFirst and ObjectKey differ in the same way for '}'.
        if (c == ']' && s == S::ArrayFirst) {
          --depth_;
          ++p;
          goto ended;
        }
        switch (c) {
          case '{':
          case '[': {
            // With max_ levels already open, the next bracket is refused unread. The state stays
            // TooDeep, so a later call with more bytes gives the same answer.
            if (depth_ >= max_) {
              s = S::TooDeep;
              st = Status::TooDeep;
              goto out;
            }
            // One bit per open level records its kind, 1 for an object and 0 for an array. At
            // depth_ 70 the word is 70 >> 6 = 1 and the bit is 70 & 63 = 6.
            uint64_t& w = kinds_[depth_ >> 6];
            uint64_t bit = uint64_t{1} << (depth_ & 63);
            if ((depth_ & 63) == 0) w = 0;
            w = c == '{' ? (w | bit) : (w & ~bit);
            ++depth_;
            s = c == '{' ? S::ObjectFirst : S::ArrayFirst;
            ++p;
            continue;
          }
          // key_ tells the closing quote what follows: a colon after a key, or the end of a value.
          case '"': key_ = false; s = S::String; ++p; continue;
          case '-': s = S::Minus; ++p; continue;
          case '0': s = S::Zero; ++p; continue;
          // The first letter is already matched, so pending_ is the index of the next letter of
          // word_ to expect.
          case 't': word_ = "true"; pending_ = 1; s = S::Literal; ++p; continue;
          case 'f': word_ = "false"; pending_ = 1; s = S::Literal; ++p; continue;
          case 'n': word_ = "null"; pending_ = 1; s = S::Literal; ++p; continue;
          default:
            if (c >= '1' && c <= '9') {
              s = S::Int;
              ++p;
              continue;
            }
            st = Status::Error;
            goto out;
        }
      case S::ObjectFirst:
      case S::ObjectKey:
        if (is(c, kSpace)) {
          ++p;
          continue;
        }
        if (c == '}' && s == S::ObjectFirst) {
          --depth_;
          ++p;
          goto ended;
        }
        if (c != '"') {
          st = Status::Error;
          goto out;
        }
        key_ = true;
        s = S::String;
        ++p;
        continue;
      case S::AfterKey:
        if (is(c, kSpace)) {
          ++p;
          continue;
        }
        if (c != ':') {
          st = Status::Error;
          goto out;
        }
        s = S::Value;
        ++p;
        continue;
      case S::AfterValue:
      afterValue:
        if (is(c, kSpace)) {
          ++p;
          continue;
        }
        if (c == ',') {
          // The kind of the innermost open container decides whether a comma calls for a key or a
          // value.
          s = inObject() ? S::ObjectKey : S::Value;
          ++p;
          continue;
        }
        if (c == (inObject() ? '}' : ']')) {
          --depth_;
          ++p;
          goto ended;
        }
        st = Status::Error;
        goto out;
      case S::String:
        while (p < end && !is(*p, kStringStop)) ++p;
        // The input ran out inside the string; the outer loop ends with s still S::String, and the
        // next call goes on from there.
        if (p == end) continue;
        c = *p;
        if (c == '"') {
          ++p;
          if (key_) {
            s = S::AfterKey;
            continue;
          }
          goto ended;
        }
        if (c == '\\') {
          s = S::Escape;
          ++p;
          continue;
        }
        st = Status::Error;  // a control character
        goto out;
      case S::Escape:
        if (c == 'u') {
          // Here pending_ counts down the four hex digits still due, unlike in literals, where it
          // is an index. Surrogate pairs are not matched up at this level.
          pending_ = 4;
          s = S::Hex;
        } else if (isEscape(c)) {
          s = S::String;
        } else {
          st = Status::Error;
          goto out;
        }
        ++p;
        continue;
      case S::Hex:
        if (!is(c, kHex)) {
          st = Status::Error;
          goto out;
        }
        if (--pending_ == 0) s = S::String;
        ++p;
        continue;
      case S::Literal:
        if (c != static_cast<unsigned char>(word_[pending_])) {
          st = Status::Error;
          goto out;
        }
        ++p;
        // The terminating NUL of word_ marks the end of the literal, which therefore ends on its
        // last letter without a look at the next byte.
        if (word_[++pending_] == '\0') goto ended;
        continue;
      case S::Minus:
        if (c == '0') {
          s = S::Zero;
        } else if (is(c, kDigit)) {
          s = S::Int;
        } else {
          st = Status::Error;
          goto out;
        }
        ++p;
        continue;
      case S::Int:
        while (p < end && is(*p, kDigit)) ++p;
        // More digits may come in the next input, so the number stays open. Otherwise c must be
        // loaded again, because the loop above moved p past the byte it held.
        if (p == end) continue;
        c = *p;
        [[fallthrough]];
      // A leading zero takes no further digits: "01" ends as the number 0 in front of '1'.
      case S::Zero:
        if (c == '.') {
          s = S::Dot;
          ++p;
          continue;
        }
        if (c == 'e' || c == 'E') {
          s = S::Exp;
          ++p;
          continue;
        }
        goto numberEnded;
      case S::Dot:
        if (!is(c, kDigit)) {
          st = Status::Error;
          goto out;
        }
        s = S::Frac;
        ++p;
        continue;
      case S::Frac:
        while (p < end && is(*p, kDigit)) ++p;
        if (p == end) continue;
        c = *p;
        if (c == 'e' || c == 'E') {
          s = S::Exp;
          ++p;
          continue;
        }
        goto numberEnded;
      case S::Exp:
        if (c == '+' || c == '-') {
          s = S::ExpSign;
          ++p;
          continue;
        }
        [[fallthrough]];
      case S::ExpSign:
        if (!is(c, kDigit)) {
          st = Status::Error;
          goto out;
        }
        s = S::ExpDigits;
        ++p;
        continue;
      case S::ExpDigits:
        while (p < end && is(*p, kDigit)) ++p;
        if (p == end) continue;
        c = *p;
        goto numberEnded;
      case S::TooDeep:
        st = Status::TooDeep;
        goto out;
    }
  numberEnded:
    // A number ends at the first byte that cannot extend it; that byte is
    // then read as whatever follows the number.
    if (depth_ == 0) {
      st = Status::End;
      goto out;
    }
    s = S::AfterValue;
    // The byte in c is not consumed yet, so it is examined at once as a separator or closing
    // bracket. In "[1 2]" the space is skipped and the 2 then fails in S::AfterValue.
    goto afterValue;
  ended:
    if (depth_ == 0) {
      st = Status::End;
      goto out;
    }
    s = S::AfterValue;
  }
out:
  s_ = s;
  used = static_cast<size_t>(p - begin);
  return st;
}

// Only a top-level number can be complete without a following byte. "12" and "1.5" qualify; "-",
// "1." and "1e+" still lack a digit.
bool Scanner::completeAtEOF() const {
  if (depth_ != 0) return false;
  return s_ == S::Zero || s_ == S::Int || s_ == S::Frac || s_ == S::ExpDigits;
}

// Meaningful only with the state feed left on failure and c as the byte it stopped at.
std::string Scanner::message(char c) const {
  const char* context = "looking for beginning of value";
  switch (s_) {
    case S::Value:
    case S::ArrayFirst: break;
    case S::ObjectFirst:
    case S::ObjectKey: context = "looking for beginning of object key string"; break;
    case S::AfterKey: context = "after object key"; break;
    case S::AfterValue: context = inObject() ? "after object key:value pair" : "after array element"; break;
    case S::String: context = "in string literal"; break;
    case S::Escape: context = "in string escape code"; break;
    case S::Hex: context = "in \\u hexadecimal character escape"; break;
    case S::Literal:
      return invalidCharacter(c, std::string("in literal ") + word_ + " (expecting " + quoteChar(word_[pending_]) + ")");
    case S::Minus:
    case S::Zero:
    case S::Int: context = "in numeric literal"; break;
    case S::Dot:
    case S::Frac: context = "after decimal point in numeric literal"; break;
    case S::Exp:
    case S::ExpSign:
    case S::ExpDigits: context = "in exponent of numeric literal"; break;
    case S::TooDeep: return "exceeded max depth";
  }
  return invalidCharacter(c, context);
}

// Other syntax errors give false, as does text that ends early: only the depth limit counts.
bool nestsTooDeep(std::string_view text) {
  // A byte order mark is not JSON white space; left in place, it would stop the scan with Error
  // before a bracket was seen.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Scanner sc;
  size_t used = 0;
  return sc.feed(text, used) == Scanner::Status::TooDeep;
}

}  // namespace jsonio
