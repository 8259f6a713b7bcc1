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
  Kind peek() {
    ws();
    if (i_ < s_.size()) {
      switch (s_[i_]) {
        case '{': return Kind::Object;
        case '[': return Kind::Array;
        case '"': return Kind::String;
        case 't':
        case 'f': return Kind::Bool;
        case 'n': return Kind::Null;
        default: break;
      }
    }
    return peekSlow();
  }
  void beginObject();
  // Reads the next key of the current object into key; false at its end.
  bool nextKey(std::string& key);
  // The same without a copy where it can: key is the key's text in the
  // window, or in buf when it had escapes or was cut between pieces. Valid
  // until the next call on the reader.
  bool nextKey(std::string& buf, std::string_view& key);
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
  // Most values follow their separator directly: only real white space, or
  // the end of the window, takes the call.
  void ws() {
    if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) > ' ') return;
    wsSlow();
  }
  void wsSlow();
  Kind peekSlow();
  char cur() {
    if (i_ < s_.size()) return s_[i_];
    return curSlow();
  }
  char curSlow();
  // The string at i_ when it is plain and whole in the window, which is
  // taken; false leaves i_ as it was.
  bool plainString(std::string_view& out);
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
