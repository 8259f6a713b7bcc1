/*
 * Builds JSON text in memory, compact or indented. The value methods first go through beforeValue,
 * which places commas and line breaks from a stack of open containers, so begin and end calls must
 * pair up and each key must be followed by one value. Existing JSON is brought in by reading it
 * and writing it again through the same methods, which makes it take on this writer's layout and
 * escaping.
 */
#include "jsonio/writer.h"

#include <charconv>
#include <cmath>

#include "errs/error.h"
#include "jsonio/reader.h"
#include "strs/strs.h"

namespace jsonio {

namespace {
const char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

// '<', '>' and '&' are legal in JSON strings but are escaped, which keeps the text from being read
// as markup inside HTML.
bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}
}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0, start = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (plainByte(c)) {
      ++i;
      continue;
    }
    out.append(s.substr(start, i - start));
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: appendU(out, c);
      }
      ++i;
    } else {
      size_t len;
      char32_t r = strs::decodeRune(s, i, &len);
      // A length of 1 marks a byte that is not valid UTF-8. A genuine U+FFFD takes three bytes and
      // is copied as it stands.
      if (r == 0xFFFD && len == 1) {
        out += "\\ufffd";
      } else if (r == 0x2028 || r == 0x2029) {
        appendU(out, static_cast<unsigned>(r));
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
    }
    start = i;
  }
  out.append(s.substr(start));
  out += '"';
}

std::string formatFloat(double v) {
  if (std::isnan(v) || std::isinf(v)) errs::raise("json: unsupported value: " + std::to_string(v));
  char buf[64];
  double a = std::fabs(v);
  bool sci = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v, sci ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (sci) {
    size_t n = s.size();
    // to_chars writes at least two exponent digits, so 1e-07 becomes 1e-7; 1e+21 is left alone.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

void Writer::newline() {
  out_ += '\n';
  for (size_t i = 0; i < stack_.size(); ++i) out_ += indent_;
}

void Writer::beforeValue() {
  // The comma and line break were already written in front of the key, so its value follows
  // directly.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  if (!indent_.empty()) newline();
}

void Writer::beginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true});
}

void Writer::endContainer(char close) {
  bool empty = stack_.back().empty;
  // The level is popped before newline, which indents by the stack's size, so the closing bracket
  // lines up with the line that opened the container.
  stack_.pop_back();
  if (!empty && !indent_.empty()) newline();
  out_ += close;
}

void Writer::endObject() { endContainer('}'); }

void Writer::beginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false});
}

void Writer::endArray() { endContainer(']'); }

void Writer::key(std::string_view k) {
  beforeValue();
  appendQuoted(out_, k);
  out_ += indent_.empty() ? ":" : ": ";
  afterKey_ = true;
}

void Writer::string(std::string_view s) {
  beforeValue();
  appendQuoted(out_, s);
}

void Writer::integer(int64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::uinteger(uint64_t v) {
  beforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::number(double v) {
  // Formatting comes first because it raises on NaN and infinity; no comma has been written by
  // then.
  std::string s = formatFloat(v);
  beforeValue();
  out_ += s;
}

// The text is not checked; it must already be a valid JSON number.
void Writer::numberText(std::string_view text) {
  beforeValue();
  out_.append(text);
}

void Writer::boolean(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  beforeValue();
  out_ += "null";
}

namespace {
void copyValue(Reader& r, Writer& w) {
  switch (r.peek()) {
    case Kind::Object: {
      r.beginObject();
      w.beginObject();
      std::string k;
      while (r.nextKey(k)) {
        w.key(k);
        copyValue(r, w);
      }
      w.endObject();
      break;
    }
    case Kind::Array:
      r.beginArray();
      w.beginArray();
      while (r.nextElement()) copyValue(r, w);
      w.endArray();
      break;
    case Kind::String: w.string(r.readString()); break;
    case Kind::Number:
      // Numbers pass through as written, so no precision is lost.
      w.numberText(r.readNumber());
      break;
    case Kind::Bool: w.boolean(r.readBool()); break;
    case Kind::Null:
      r.readNull();
      w.null();
      break;
  }
}
}  // namespace

// Raises if the text is malformed or holds more than one value, but what was copied up to then
// stays in the output.
void Writer::raw(std::string_view json) {
  Reader r(json);
  copyValue(r, *this);
  if (!r.atEnd()) r.failChar("after top-level value");
}

}  // namespace jsonio
