// The one JSON grammar of the tree: finds where a value ends and whether it
// is well formed without decoding it. The pull reader skips with it, the
// control stream finds message boundaries in bytes that arrive in pieces,
// and the MCP layer bounds nesting before it parses a line. It keeps no heap
// memory and resumes wherever the input was cut. Bytes inside strings are
// not checked as UTF-8: whoever decodes the string repairs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jsonio {

// The deepest nesting any JSON input may have, whoever reads it: the pull
// reader, the control stream, MCP messages, other programs' settings files.
// Free-form documents become trees that later code walks recursively
// (dumping, validating, pretty-printing): deeper ones are refused before
// they are parsed, and no record of ours comes near this.
inline constexpr size_t kMaxDepth = 128;

// Whether text nests deeper than kMaxDepth before its first syntax error
// (a leading byte order mark is passed over, as parsers do). The parsers'
// own messages report the syntax errors.
bool nestsTooDeep(std::string_view text);

// "invalid character 'x' <context>", the syntax error of every reader.
std::string invalidCharacter(char c, std::string_view context);

class Scanner {
public:
  enum class Status : uint8_t {
    More,     // all of the input belongs to the value, which goes on
    End,      // the value is complete: `used` bytes of the input hold its rest
    Error,    // the byte at `used` cannot follow what came before
    TooDeep,  // the container opened by the byte at `used` nests too deep
  };

  explicit Scanner(size_t maxDepth = kMaxDepth) : max_(maxDepth < kMaxDepth ? maxDepth : kMaxDepth) {}
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Scans the next bytes; white space before the value belongs to it. A
  // number at the top level ends at the first byte that cannot extend it,
  // which is then not used. After anything but More, reset() before the
  // next value.
  Status feed(std::string_view in, size_t& used);
  // Whether the value is complete when the input ends where the last feed
  // stopped (a number at the top level ends only that way).
  bool completeAtEOF() const;
  // Why the byte c that stopped the last feed with Error or TooDeep was
  // refused, in the readers' words.
  std::string message(char c) const;
  size_t depth() const { return depth_; }
  void reset() {
    s_ = S::Value;
    depth_ = 0;
    key_ = false;
  }

private:
  enum class S : uint8_t {
    Value, ArrayFirst, ObjectFirst, ObjectKey, AfterKey, AfterValue,
    String, Escape, Hex, Literal,
    Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits,
    TooDeep,
  };
  bool inObject() const { return (kinds_[(depth_ - 1) >> 6] >> ((depth_ - 1) & 63)) & 1; }

  S s_ = S::Value;
  bool key_ = false;     // the string being scanned is an object key
  uint8_t pending_ = 0;  // \u digits, or literal bytes, still expected
  const char* word_ = nullptr;  // the literal being matched
  size_t depth_ = 0;
  size_t max_;
  // One bit per open container, set for an object. Only the bits below
  // depth_ are meaningful, so the array is never cleared.
  uint64_t kinds_[(kMaxDepth + 63) / 64];
};

}  // namespace jsonio
