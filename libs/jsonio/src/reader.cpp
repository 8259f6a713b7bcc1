#include "jsonio/reader.h"

#include "errs/error.h"
#include "strs/strs.h"

namespace jsonio {

namespace {
constexpr size_t kMaxDepth = 10000;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string q = strs::quote(std::string_view(&c, 1));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Object: return "object";
    case Kind::Array: return "array";
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::Null: return "null";
  }
  return "value";
}

void Reader::fail(const std::string& msg) const { errs::raise(msg); }

void Reader::failChar(const char* context) const {
  if (i_ >= s_.size()) fail("unexpected end of JSON input");
  fail("invalid character " + quoteChar(s_[i_]) + " " + context);
}

void Reader::ws() {
  while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
}

char Reader::cur() const {
  if (i_ >= s_.size()) fail("unexpected end of JSON input");
  return s_[i_];
}

void Reader::expect(char c, const char* context) {
  if (cur() != c) failChar(context);
  ++i_;
}

bool Reader::atEnd() {
  ws();
  return i_ >= s_.size();
}

bool Reader::emptyInput() {
  ws();
  return i_ >= s_.size() && stack_.empty();
}

Kind Reader::peek() {
  ws();
  switch (cur()) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default:
      if (s_[i_] == '-' || isDigit(s_[i_])) return Kind::Number;
      failChar("looking for beginning of value");
  }
}

void Reader::beginObject() {
  ws();
  expect('{', "looking for beginning of object");
  if (stack_.size() >= kMaxDepth) fail("exceeded max depth");
  stack_.push_back({true});
}

bool Reader::nextKey(std::string& key) {
  ws();
  Level& l = stack_.back();
  if (cur() == '}') {
    ++i_;
    stack_.pop_back();
    return false;
  }
  if (!l.first) {
    if (s_[i_] != ',') failChar("after object key:value pair");
    ++i_;
    ws();
  }
  l.first = false;
  if (cur() != '"') failChar("looking for beginning of object key string");
  readStringInto(key);
  ws();
  expect(':', "after object key");
  return true;
}

void Reader::beginArray() {
  ws();
  expect('[', "looking for beginning of array");
  if (stack_.size() >= kMaxDepth) fail("exceeded max depth");
  stack_.push_back({false});
}

bool Reader::nextElement() {
  ws();
  Level& l = stack_.back();
  if (cur() == ']') {
    ++i_;
    stack_.pop_back();
    return false;
  }
  if (!l.first) {
    if (s_[i_] != ',') failChar("after array element");
    ++i_;
  }
  l.first = false;
  return true;
}

std::string Reader::readString() {
  std::string out;
  readStringInto(out);
  return out;
}

void Reader::readStringInto(std::string& out) {
  ws();
  expect('"', "looking for beginning of value");
  size_t start = i_;
  // Fast path: a run of plain ASCII with no escapes.
  while (i_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i_;
  }
  out.assign(s_.substr(start, i_ - start));
  for (;;) {
    if (i_ >= s_.size()) fail("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return;
    }
    if (c < 0x20) failChar("in string literal");
    if (c == '\\') {
      ++i_;
      char e = cur();
      ++i_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hex4 = [&]() -> int {
            int v = 0;
            for (int k = 0; k < 4; ++k) {
              int h = hexVal(cur());
              if (h < 0) failChar("in \\u hexadecimal character escape");
              v = v * 16 + h;
              ++i_;
            }
            return v;
          };
          char32_t r = static_cast<char32_t>(hex4());
          if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs only with an escaped low one.
            if (i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
              size_t save = i_;
              i_ += 2;
              char32_t lo = static_cast<char32_t>(hex4());
              if (lo >= 0xDC00 && lo < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                i_ = save;
                r = 0xFFFD;
              }
            } else {
              r = 0xFFFD;
            }
          } else if (r >= 0xDC00 && r < 0xE000) {
            r = 0xFFFD;
          }
          strs::appendRune(out, r);
          break;
        }
        default:
          --i_;
          failChar("in string escape code");
      }
      continue;
    }
    if (c >= 0x80) {
      size_t len;
      char32_t r = strs::decodeRune(s_, i_, &len);
      if (r == 0xFFFD && len == 1) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(s_.substr(i_, len));
      }
      i_ += len;
      continue;
    }
    size_t runStart = i_;
    while (i_ < s_.size()) {
      unsigned char d = static_cast<unsigned char>(s_[i_]);
      if (d == '"' || d == '\\' || d < 0x20 || d >= 0x80) break;
      ++i_;
    }
    out.append(s_.substr(runStart, i_ - runStart));
  }
}

std::string_view Reader::readNumber() {
  ws();
  size_t start = i_;
  if (cur() == '-') ++i_;
  if (cur() == '0') {
    ++i_;
  } else if (isDigit(s_[i_])) {
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
  } else {
    failChar("in numeric literal");
  }
  if (i_ < s_.size() && s_[i_] == '.') {
    ++i_;
    if (!isDigit(cur())) failChar("after decimal point in numeric literal");
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
  }
  if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (cur() == '+' || s_[i_] == '-') ++i_;
    if (!isDigit(cur())) failChar("in exponent of numeric literal");
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
  }
  return s_.substr(start, i_ - start);
}

bool Reader::readBool() {
  ws();
  const char* word = cur() == 't' ? "true" : "false";
  std::string_view w(word);
  for (size_t k = 0; k < w.size(); ++k) {
    if (i_ >= s_.size()) fail("unexpected end of JSON input");
    if (s_[i_] != w[k]) {
      if (k == 0) failChar("looking for beginning of value");
      failChar((std::string("in literal ") + word + " (expecting " + quoteChar(w[k]) + ")").c_str());
    }
    ++i_;
  }
  return w[0] == 't';
}

void Reader::readNull() {
  ws();
  std::string_view w("null");
  for (size_t k = 0; k < w.size(); ++k) {
    if (i_ >= s_.size()) fail("unexpected end of JSON input");
    if (s_[i_] != w[k]) {
      if (k == 0) failChar("looking for beginning of value");
      failChar(("in literal null (expecting " + quoteChar(w[k]) + ")").c_str());
    }
    ++i_;
  }
}

void Reader::skipValue() {
  switch (peek()) {
    case Kind::Object: {
      beginObject();
      std::string k;
      while (nextKey(k)) skipValue();
      break;
    }
    case Kind::Array:
      beginArray();
      while (nextElement()) skipValue();
      break;
    case Kind::String: {
      // Validate without building the text.
      ++i_;
      for (;;) {
        char c = cur();
        if (c == '"') {
          ++i_;
          break;
        }
        if (static_cast<unsigned char>(c) < 0x20) failChar("in string literal");
        if (c == '\\') {
          ++i_;
          char e = cur();
          if (e == 'u') {
            ++i_;
            for (int k = 0; k < 4; ++k) {
              if (hexVal(cur()) < 0) failChar("in \\u hexadecimal character escape");
              ++i_;
            }
            continue;
          }
          if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) failChar("in string escape code");
        }
        ++i_;
      }
      break;
    }
    case Kind::Number: readNumber(); break;
    case Kind::Bool: readBool(); break;
    case Kind::Null: readNull(); break;
  }
}

std::string_view Reader::rawValue() {
  ws();
  size_t start = i_;
  skipValue();
  return s_.substr(start, i_ - start);
}

}  // namespace jsonio
