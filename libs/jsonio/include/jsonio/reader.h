// A pull reader over JSON text: records decode straight from the bytes with
// no intermediate document, which keeps large listings cheap. The text is
// either complete (a string_view) or pulled piece by piece from a Source as
// the reader needs it, so a body can be decoded while it is still arriving
// and is never held whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jsonio {

enum class Kind { Object, Array, String, Number, Bool, Null };

const char* kindName(Kind k);  // "object", "array", "string", "number", ...

// Where a streaming reader's text comes from.
class Source {
public:
  virtual ~Source() = default;
  // Appends at least one more byte of the text to buf and returns true, or
  // returns false at the end of the text. Failures of the source throw.
  virtual bool more(std::string& buf) = 0;
};

class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {}
  // Reads from src, which must outlive the reader.
  explicit Reader(Source& src) : src_(&src) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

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
  // The literal text; valid until the next call on the reader.
  std::string_view readNumber();
  bool readBool();
  void readNull();
  void skipValue();
  // The exact text of the next value; valid until the next call.
  std::string_view rawValue();

  // True when only white space is left.
  bool atEnd();
  // Bytes of the text consumed so far.
  size_t offset() const { return dropped_ + i_; }
  // True when nothing but white space was consumed so far and none is left.
  bool emptyInput();

  [[noreturn]] void fail(const std::string& msg) const;
  [[noreturn]] void failChar(const char* context);

private:
  void ws();
  char cur();
  void expect(char c, const char* context);
  std::string_view scanValue(bool keep);
  bool scanNumber(std::string_view& out);
  bool literal(std::string_view word);
  // Pulls more text from the source, keeping the window from keep on (an
  // index into it, at most i_); false when no more comes.
  bool fill(size_t keep);
  // Makes n bytes from i_ available when the text has them.
  void need(size_t n) {
    while (s_.size() - i_ < n && fill(i_)) {
    }
  }

  std::string_view s_;  // the window: the text, or buf_ when streaming
  size_t i_ = 0;
  Source* src_ = nullptr;
  std::string buf_;
  size_t dropped_ = 0;  // bytes before the window that are gone
  struct Level {
    bool object;
    bool first = true;
  };
  std::vector<Level> stack_;
};

}  // namespace jsonio
