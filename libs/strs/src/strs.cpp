/*
 * Text helpers that work on raw bytes and tolerate malformed UTF-8. decodeRune is the base: it
 * reports a bad byte as U+FFFD with length 1, and invalidAt recognises that result. Quoting,
 * validation, replacement and control escaping step through text with this pair, so they agree on
 * what a bad byte is and still move forward. Trimming, case folding and splitting compare bytes,
 * and only ASCII letters change case.
 */
#include "strs/escape.h"
#include "strs/strs.h"
#include "strs/clip.h"

#include <cstdio>

#include "strs/bytes.h"

namespace strs {

// i must be below s.size(): the first byte is read unchecked. On malformed input len stays 1, so a
// caller stepping by len resumes at the next byte.
char32_t decodeRune(std::string_view s, size_t i, size_t* len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  size_t n = s.size() - i;
  unsigned char c = b(0);
  *len = 1;
  if (c < 0x80) return c;
  // Tests k < n before reading, so a sequence cut short by the end of s fails here instead of
  // reading past it.
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they are left out. C3 A9 gives (3
  // << 6) | 0x29 = 0xE9.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) {
    *len = 2;
    return ((c & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    char32_t r = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Refuses overlong forms and surrogates: ED A0 80 computes to 0xD800 and is reported as a bad
    // byte.
    if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) {
      *len = 3;
      return r;
    }
    return 0xFFFD;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    // F0 can still start an overlong form and F4 a value past 0x10FFFF, hence the range check.
    if (r >= 0x10000 && r <= 0x10FFFF) {
      *len = 4;
      return r;
    }
  }
  return 0xFFFD;
}

// A real U+FFFD in the text decodes with len 3, so the length separates it from a decoding
// failure.
static bool invalidAt(std::string_view s, size_t i, size_t len, char32_t r) {
  return r == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Printable per the usual Unicode graphic classes, approximated: controls,
// surrogates, private use and the format characters most often seen are not.
static bool printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD) return false;
  if (r >= 0x2028 && r <= 0x202E) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // The last two code points of each plane, such as 0xFFFE and 0x1FFFF, are noncharacters; the
  // mask ignores the plane and the lowest bit.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = decodeRune(s, i, &len);
    // Must come before the switch: r is U+FFFD here, which counts as printable, so the raw bad
    // byte would be copied out.
    if (invalidAt(s, i, len, r)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      i += 1;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (printable(r)) {
          out.append(s.substr(i, len));
        } else if (r < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
          out += buf;
        } else if (r < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

static bool isSpaceAt(std::string_view s, size_t i, size_t* len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  *len = 1;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  // U+0085 and U+00A0, encoded as C2 85 and C2 A0, are the only spaces beyond ASCII recognised
  // here.
  if (c == 0xC2 && i + 1 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 1]);
    if (d == 0x85 || d == 0xA0) {
      *len = 2;
      return true;
    }
  }
  return false;
}

std::string_view trim(std::string_view s) {
  size_t len;
  while (!s.empty() && isSpaceAt(s, 0, &len)) s.remove_prefix(len);
  while (!s.empty()) {
    // Going backwards, 0x85 or 0xA0 counts as a space only after 0xC2: à also ends in 0xA0 (C3 A0)
    // and must stay whole.
    unsigned char c = static_cast<unsigned char>(s.back());
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      s.remove_suffix(1);
    } else if (s.size() >= 2 && static_cast<unsigned char>(s[s.size() - 2]) == 0xC2 && (c == 0x85 || c == 0xA0)) {
      s.remove_suffix(2);
    } else {
      break;
    }
  }
  return s;
}

std::string_view trimRight(std::string_view s, std::string_view cutset) {
  while (!s.empty() && cutset.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool hasSuffix(std::string_view s, std::string_view p) {
  // Size first: the subtraction would wrap for an s shorter than p.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (;;) {
    size_t k = s.find(sep);
    // An empty sep would match at 0 without shortening s and loop forever, so s comes back whole.
    // Text ending in sep yields a final empty piece: "a/" gives "a" and "".
    if (k == std::string_view::npos || sep.empty()) {
      out.emplace_back(s);
      return out;
    }
    out.emplace_back(s.substr(0, k));
    s.remove_prefix(k + sep.size());
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view cutUTF8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  // Step back over continuation bytes to the start of the cut character,
  // then keep it only if it fits whole.
  size_t start = end;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  size_t len;
  decodeRune(s, start, &len);
  // Holds when stray continuation bytes lie before the cut: "ab\x80\x80" cut at 3 steps back to b,
  // which ends at 2, so all three bytes are kept.
  if (start + len <= end) return s.substr(0, end);
  return s.substr(0, start);
}

bool isValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t r = decodeRune(s, i, &len);
    if (invalidAt(s, i, len, r)) return false;
    i += len;
  }
  return true;
}

std::string validUTF8(std::string_view s) {
  if (isValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = decodeRune(s, i, &len);
    if (invalidAt(s, i, len, r)) {
      // One U+FFFD for each bad byte, so the output can be up to three times as long as s.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string clip(std::string_view s, size_t limit) {
  std::string one(s);
  for (char& c : one) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (one.size() <= limit) return one;
  // limit counts bytes before the dots, so a shortened result may reach limit + 3.
  return std::string(cutUTF8(one, limit)) + "...";
}

namespace {

// Whether byte c needs a look: an ASCII control or the start of anything
// that is not ASCII.
inline bool suspect(unsigned char c) { return c < 0x20 || c >= 0x7f; }

}  // namespace

bool mayEscape(std::string_view s) {
  for (char c : s) {
    if (suspect(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Copies s in runs, broken only by an escape. keep exempts ASCII controls other than DEL; bad
// bytes and C1 controls are escaped regardless. A backslash stays as it is, so a literal \n in s
// looks the same as an escaped line break.
void appendEscapedControls(std::string& out, std::string_view s, std::string_view keep) {
  size_t i = 0, clean = 0;  // s[clean, i) goes out as it is
  char buf[8];
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!suspect(c)) {
      ++i;
      continue;
    }
    size_t len = 1;
    const char* esc = nullptr;
    if (c < 0x80) {
      if (c != 0x7f && keep.find(static_cast<char>(c)) != std::string_view::npos) {
        ++i;
        continue;
      }
      esc = c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : nullptr;
      if (!esc) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        esc = buf;
      }
    } else {
      char32_t r = decodeRune(s, i, &len);
      if (invalidAt(s, i, len, r)) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        esc = buf;
      } else if (r < 0xA0) {
        // C1 controls, U+0080 to U+009F: a terminal may act on them, taking U+009B for example as
        // ESC [.
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
        esc = buf;
      } else {
        i += len;
        continue;
      }
    }
    out.append(s, clean, i - clean);
    out += esc;
    i += len;
    clean = i;
  }
  out.append(s, clean, std::string_view::npos);
}

std::string escapeControls(std::string_view s, std::string_view keep) {
  std::string out;
  out.reserve(s.size());
  appendEscapedControls(out, s, keep);
  return out;
}

std::string iecBytes(int64_t n) {
  if (n <= 0) return "";
  if (n < 1024) return std::to_string(n) + " B";
  int64_t div = 1024;
  int exp = 0;
  // Stops once n / div is below 1024. For 1536, m is 1 and div stays 1024, giving 1.5 KiB. An
  // int64_t stays below 8 EiB, so exp is at most 5, the E.
  for (int64_t m = n / 1024; m >= 1024; m /= 1024) {
    div *= 1024;
    ++exp;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %ciB", static_cast<double>(n) / static_cast<double>(div), "KMGTPE"[exp]);
  return buf;
}

}  // namespace strs
