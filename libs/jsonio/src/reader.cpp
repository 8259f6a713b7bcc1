#include "jsonio/reader.h"

#include "errs/error.h"
#include "jsonio/scanner.h"
#include "strs/strs.h"

namespace jsonio {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
  fail(invalidCharacter(s_[i_], context));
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
      if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return Kind::Number;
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
  char c = cur();
  if (c != '-' && (c < '0' || c > '9')) failChar("in numeric literal");
  return scanValue();
}

bool Reader::readBool() {
  ws();
  char c = cur();
  if (c != 't' && c != 'f') failChar("looking for beginning of value");
  scanValue();
  return c == 't';
}

void Reader::readNull() {
  ws();
  if (cur() != 'n') failChar("looking for beginning of value");
  scanValue();
}

void Reader::skipValue() { scanValue(); }

// The scanner checks what is skipped without building anything, and
// without recursion however deep the value nests.
std::string_view Reader::scanValue() {
  ws();
  Scanner sc(kMaxDepth - stack_.size());
  size_t used = 0;
  Scanner::Status st = sc.feed(s_.substr(i_), used);
  size_t start = i_;
  i_ += used;
  switch (st) {
    case Scanner::Status::End: break;
    case Scanner::Status::More:
      if (!sc.completeAtEOF()) fail("unexpected end of JSON input");
      break;
    case Scanner::Status::Error:
    case Scanner::Status::TooDeep: fail(sc.message(s_[i_]));
  }
  return s_.substr(start, i_ - start);
}

std::string_view Reader::rawValue() { return scanValue(); }

}  // namespace jsonio
