// The one JSON writer: compact or two-space indented, HTML-safe escaping
// ("<", ">", "&", U+2028, U+2029 as \u escapes), invalid UTF-8 replaced by
// \ufffd. Byte-compatible with the usual encoder of the Console's own stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jsonio {

class Writer {
public:
  // indent "" writes compact JSON; otherwise each element goes on its own
  // line, prefixed by indent once per level.
  explicit Writer(std::string& out, std::string indent = "") : out_(out), indent_(std::move(indent)) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(int64_t v);
  void uinteger(uint64_t v);
  void number(double v);  // throws for NaN and infinities
  // A number literal already in JSON syntax.
  void numberText(std::string_view text);
  void boolean(bool b);
  void null();
  // A complete JSON text, validated and re-emitted in this writer's layout.
  void raw(std::string_view json);

private:
  void beforeValue();
  void endContainer(char close);
  void newline();
  std::string& out_;
  std::string indent_;
  struct Level {
    bool object;
    bool empty = true;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

// Appends s as a quoted JSON string.
void appendQuoted(std::string& out, std::string_view s);
// Go-style shortest float text ("1e+21", "0.000001", "1.5").
std::string formatFloat(double v);

}  // namespace jsonio
