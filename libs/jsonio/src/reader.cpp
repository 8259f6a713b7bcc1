#include "jsonio/reader.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "errs/error.h"
#include "jsonio/scanner.h"
#include "strs/strs.h"

namespace jsonio {

namespace {
constexpr size_t kWindow = 64 * 1024;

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

void Reader::failChar(const char* context) {
  if (i_ >= s_.size() && !fill(i_)) fail("unexpected end of JSON input");
  fail(invalidCharacter(s_[i_], context));
}

bool Reader::fill(size_t keep) {
  if (!src_) return false;
  // What is before keep is consumed: drop it so the buffer only ever holds
  // the unread part and the token being read.
  if (keep > 0) {
    buf_.erase(0, keep);
    dropped_ += keep;
    i_ -= keep;
  }
  // One window, allocated once and reused: sources hand over pieces well
  // under this, so refills never grow it in steps.
  if (buf_.capacity() < kWindow) buf_.reserve(kWindow);
  size_t had = buf_.size();
  bool got = src_->more(buf_);
  s_ = buf_;
  return got && buf_.size() > had;
}

void Reader::wsSlow() {
  for (;;) {
    while (i_ < s_.size() && isSpace(s_[i_])) ++i_;
    if (i_ < s_.size() || !fill(i_)) return;
  }
}

char Reader::curSlow() {
  if (i_ >= s_.size() && !fill(i_)) fail("unexpected end of JSON input");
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

Kind Reader::peekSlow() {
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
  std::string_view k;
  if (!nextKey(key, k)) return false;
  if (k.data() != key.data()) key.assign(k);
  return true;
}

bool Reader::nextKey(std::string& buf, std::string_view& key) {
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
  if (!plainString(key)) {
    readStringInto(buf);
    key = buf;
  }
  // The key may sit in the window: a refill while looking for the colon
  // must not move it.
  if (i_ < s_.size() && s_[i_] == ':') {
    ++i_;
    return true;
  }
  if (key.data() != buf.data()) {
    buf.assign(key);
    key = buf;
  }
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

namespace {
// The end of the run of plain bytes (no quote, backslash, control byte or
// non-ASCII) starting at p, eight bytes at a time.
const char* plainRun(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen at a time: a signed compare below 0x20 also flags every byte
  // with its top bit set.
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                               _mm_cmplt_epi8(v, space));
    if (int m = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(m));
    p += 16;
  }
#endif
  while (std::endian::native == std::endian::little && end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // A byte is flagged when it is below 0x20, equal to '"' or '\\', or has
    // its top bit set.
    uint64_t lt = (w - ones * 0x20) & ~w;
    uint64_t q = w ^ (ones * '"');
    uint64_t b = w ^ (ones * '\\');
    uint64_t hit = (lt | ((q - ones) & ~q) | ((b - ones) & ~b) | w) & highs;
    if (hit) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
  while (p < end) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}
}  // namespace

bool Reader::plainString(std::string_view& out) {
  const char* p = s_.data() + i_ + 1;
  const char* end = s_.data() + s_.size();
  if (p > end) return false;
  const char* q = plainRun(p, end);
  if (q == end || *q != '"') return false;
  out = std::string_view(p, static_cast<size_t>(q - p));
  i_ = static_cast<size_t>(q + 1 - s_.data());
  return true;
}

void Reader::readStringInto(std::string& out) {
  ws();
  if (cur() != '"') failChar("looking for beginning of value");
  if (std::string_view v; plainString(v)) {
    out.assign(v);
    return;
  }
  ++i_;
  out.clear();
  for (;;) {
    const char* p = s_.data() + i_;
    const char* q = plainRun(p, s_.data() + s_.size());
    out.append(p, static_cast<size_t>(q - p));
    i_ += static_cast<size_t>(q - p);
    if (i_ >= s_.size()) {
      if (!fill(i_)) fail("unexpected end of JSON input");
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return;
    }
    if (c < 0x20) failChar("in string literal");
    if (c == '\\') {
      // An escape is at most "\uD83D\uDE00": have it whole in the window.
      need(12);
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
    // Non-ASCII: a whole sequence must be in the window to be judged.
    need(4);
    size_t len;
    char32_t r = strs::decodeRune(s_, i_, &len);
    if (r == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s_.substr(i_, len));
    }
    i_ += len;
  }
}

// Numbers without fraction or exponent, the usual case, are taken here;
// anything else goes through the scanner, which words the errors.
bool Reader::scanNumber(std::string_view& out) {
  constexpr size_t kLong = 24;  // longer ones are left to the scanner
  need(kLong);
  const size_t avail = s_.size() - i_;
  size_t j = i_;
  if (s_[j] == '-') ++j;
  const size_t digits = j;
  if (j < s_.size() && s_[j] == '0') {
    ++j;  // a leading zero ends the number
  } else {
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
  }
  if (j == digits) return false;
  if (j == s_.size()) {
    if (avail >= kLong) return false;
  } else if (s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E') {
    return false;
  }
  out = s_.substr(i_, j - i_);
  i_ = j;
  return true;
}

std::string_view Reader::readNumber() {
  ws();
  char c = cur();
  if (c != '-' && (c < '0' || c > '9')) failChar("in numeric literal");
  std::string_view v;
  if (scanNumber(v)) return v;
  return scanValue(true);
}

// The literal word when the text has it whole, with the scanner judging
// everything else.
bool Reader::literal(std::string_view word) {
  need(word.size());
  if (s_.substr(i_, word.size()) != word) return false;
  i_ += word.size();
  return true;
}

bool Reader::readBool() {
  ws();
  char c = cur();
  if (c != 't' && c != 'f') failChar("looking for beginning of value");
  if (!literal(c == 't' ? "true" : "false")) scanValue(false);
  return c == 't';
}

void Reader::readNull() {
  ws();
  if (cur() != 'n') failChar("looking for beginning of value");
  if (!literal("null")) scanValue(false);
}

void Reader::skipValue() { scanValue(false); }

// The scanner checks what is skipped without building anything, and
// without recursion however deep the value nests. A skipped value is let
// go as it is scanned; a kept one stays in the window whole.
std::string_view Reader::scanValue(bool keep) {
  ws();
  Scanner sc(kMaxDepth - stack_.size());
  size_t start = i_;
  for (;;) {
    size_t used = 0;
    Scanner::Status st = sc.feed(s_.substr(i_), used);
    i_ += used;
    switch (st) {
      case Scanner::Status::End: return s_.substr(start, i_ - start);
      case Scanner::Status::More: {
        // A refill drops what is before the part kept, whether or not
        // more text comes: start moves with the window either way, or a
        // value ending at the end of the text would be cut from the wrong
        // place.
        const size_t before = dropped_;
        const bool more = fill(keep ? start : i_);
        start = keep ? start - (dropped_ - before) : i_;
        if (more) continue;
        if (!sc.completeAtEOF()) fail("unexpected end of JSON input");
        return s_.substr(start, i_ - start);
      }
      case Scanner::Status::Error:
      case Scanner::Status::TooDeep: fail(sc.message(s_[i_]));
    }
  }
}

std::string_view Reader::rawValue() { return scanValue(true); }

}  // namespace jsonio
