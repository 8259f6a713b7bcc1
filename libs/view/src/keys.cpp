#include "view/keys.h"

#include "strs/strs.h"

namespace view {

namespace {

constexpr char kEsc = '\x1b';

// The key of a complete CSI sequence (ESC [ params final), if the view
// knows it.
bool csiKey(std::string_view params, char final, Key* k) {
  switch (final) {
    case 'A': *k = {KeyKind::Up}; return true;
    case 'B': *k = {KeyKind::Down}; return true;
    case 'H': *k = {KeyKind::Home}; return true;
    case 'F': *k = {KeyKind::End}; return true;
    case '~':
      if (params == "1" || params == "7") *k = {KeyKind::Home};
      else if (params == "4" || params == "8") *k = {KeyKind::End};
      else if (params == "5") *k = {KeyKind::PageUp};
      else if (params == "6") *k = {KeyKind::PageDown};
      else return false;
      return true;
    default:
      return false;
  }
}

bool ss3Key(char c, Key* k) {
  switch (c) {
    case 'A': *k = {KeyKind::Up}; return true;
    case 'B': *k = {KeyKind::Down}; return true;
    case 'H': *k = {KeyKind::Home}; return true;
    case 'F': *k = {KeyKind::End}; return true;
    default: return false;
  }
}

// The length of the UTF-8 sequence a lead byte starts (1 for anything
// that is not a valid lead, so a stray byte is taken alone).
size_t runeLength(unsigned char b) {
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

}  // namespace

std::vector<Key> KeyDecoder::take(bool flush) {
  std::vector<Key> keys;
  size_t i = 0;
  const std::string& b = buf_;
  while (i < b.size()) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == kEsc) {
      if (i + 1 == b.size()) {
        if (!flush) break;  // maybe the start of a sequence
        keys.push_back({KeyKind::Escape});
        ++i;
        continue;
      }
      char next = b[i + 1];
      if (next == '[') {
        size_t j = i + 2;
        while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 && static_cast<unsigned char>(b[j]) <= 0x3F) ++j;
        if (j == b.size()) {
          if (!flush) break;
          i = j;  // cut off: dropped
          continue;
        }
        Key k;
        if (csiKey(std::string_view(b).substr(i + 2, j - i - 2), b[j], &k)) keys.push_back(k);
        i = j + 1;
        continue;
      }
      if (next == 'O') {
        if (i + 2 == b.size()) {
          if (!flush) break;
          i += 2;
          continue;
        }
        Key k;
        if (ss3Key(b[i + 2], &k)) keys.push_back(k);
        i += 3;
        continue;
      }
      // ESC before anything else (another ESC, alt and a letter): the
      // Escape key, and what follows is read on its own.
      keys.push_back({KeyKind::Escape});
      ++i;
      continue;
    }
    switch (c) {
      case '\r':
      case '\n': keys.push_back({KeyKind::Enter}); ++i; continue;
      case 0x7F:
      case 0x08: keys.push_back({KeyKind::Backspace}); ++i; continue;
      case 0x03: keys.push_back({KeyKind::CtrlC}); ++i; continue;
      case 0x0C: keys.push_back({KeyKind::CtrlL}); ++i; continue;
      case 0x15: keys.push_back({KeyKind::CtrlU}); ++i; continue;
      case 0x1A: keys.push_back({KeyKind::CtrlZ}); ++i; continue;
      default: break;
    }
    if (c < 0x20) {  // other control keys mean nothing here
      ++i;
      continue;
    }
    size_t n = runeLength(c);
    if (i + n > b.size()) {
      if (!flush) break;
      i = b.size();
      continue;
    }
    size_t len = 0;
    char32_t r = strs::decodeRune(b, i, &len);
    if (len == 0) len = 1;
    if (r != 0xFFFD) keys.push_back({KeyKind::Char, r});
    i += len;
  }
  buf_.erase(0, i);
  return keys;
}

}  // namespace view
