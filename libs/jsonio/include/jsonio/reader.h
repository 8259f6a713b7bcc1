// A pull reader over a complete JSON text: records decode straight from the
// bytes with no intermediate document, which keeps large listings cheap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jsonio {

enum class Kind { Object, Array, String, Number, Bool, Null };

const char* kindName(Kind k);  // "object", "array", "string", "number", ...

class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {}

  // The kind of the next value; throws at end of input or on a bad byte.
  Kind peek();
  void beginObject();
  // Reads the next key of the current object into key; false at its end.
  bool nextKey(std::string& key);
  void beginArray();
  // True when another element follows; false at the array's end.
  bool nextElement();
  std::string readString();
  // The same, into out (its capacity reused: keys are read this way).
  void readStringInto(std::string& out);
  std::string_view readNumber();  // the literal text
  bool readBool();
  void readNull();
  void skipValue();
  // The exact text of the next value.
  std::string_view rawValue();

  // True when only white space is left.
  bool atEnd();
  size_t offset() const { return i_; }
  // True when nothing but white space was consumed so far and none is left.
  bool emptyInput();

  [[noreturn]] void fail(const std::string& msg) const;
  [[noreturn]] void failChar(const char* context) const;

private:
  void ws();
  char cur() const;
  void expect(char c, const char* context);
  std::string_view scanValue();

  std::string_view s_;
  size_t i_ = 0;
  struct Level {
    bool object;
    bool first = true;
  };
  std::vector<Level> stack_;
};

}  // namespace jsonio
