// Small text helpers shared by every package: Go-style quoting, trimming,
// and byte cuts that respect UTF-8 character boundaries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace strs {

// A double-quoted, escaped rendering (the %q of messages): printable
// characters as they are, \a \b \f \n \r \t \v \\ \" short, other control
// bytes as \x.., invalid UTF-8 bytes as \x.., non-printing runes as \u/\U.
std::string quote(std::string_view s);

// Trims ASCII white space (space, \t, \n, \v, \f, \r) and the Unicode spaces
// U+0085 and U+00A0 from both ends.
std::string_view trim(std::string_view s);
std::string_view trimRight(std::string_view s, std::string_view cutset);
std::string toLower(std::string_view s);  // ASCII only
// Equal ignoring ASCII case (header names, JSON keys).
bool equalFold(std::string_view a, std::string_view b);
bool hasPrefix(std::string_view s, std::string_view p);
bool hasSuffix(std::string_view s, std::string_view p);
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// The longest prefix of s that is at most max bytes and does not end inside
// a UTF-8 sequence.
std::string_view cutUTF8(std::string_view s, size_t max);
// s with every invalid UTF-8 byte replaced by U+FFFD.
std::string validUTF8(std::string_view s);
bool isValidUTF8(std::string_view s);
// Decodes one rune at s[i]; returns the rune and its length (1 and U+FFFD
// for an invalid byte).
char32_t decodeRune(std::string_view s, size_t i, size_t* len);
void appendRune(std::string& out, char32_t r);

}  // namespace strs
