#include "lower.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include "strs/strs.h"

namespace names::detail {

namespace {

// A locale of our own, so the result never depends on the process's
// global locale. Without the C.UTF-8 locale only ASCII is lowered.
locale_t unicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  return loc;
}

}  // namespace

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = nullptr;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len;
    char32_t r = strs::decodeRune(s, i, &len);
    if (!loc) loc = unicodeLocale();
    if ((r == 0xFFFD && len == 1) || !loc) {
      out.append(s.substr(i, len));
    } else {
      strs::appendRune(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc)));
    }
    i += len;
  }
  return out;
}

}  // namespace names::detail
