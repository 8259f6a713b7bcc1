// Standard padded Base64 for the Bytes fields.
#include <array>

#include "proto/messages.h"

namespace jsonio {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string encode64(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (size_t rest = in.size() - i) {
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Line breaks inside the text are skipped, as the Console's decoder does;
// anything else outside the alphabet, a bad padding or a truncated group
// is refused with the offset of the offending byte.
std::string decode64(std::string_view in) {
  std::string out;
  std::array<int, 4> group{};
  size_t n = 0, pad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    auto bad = [&] { errs::raisef("illegal base64 data at input byte {}", i); };
    if (c == '=') {
      if (n < 2) bad();
      ++pad;
      group[n++] = 0;
    } else {
      int v = sextet(c);
      if (v < 0 || pad > 0) bad();
      group[n++] = v;
    }
    if (n == 4) {
      uint32_t v = group[0] << 18 | group[1] << 12 | group[2] << 6 | group[3];
      out += static_cast<char>(v >> 16);
      if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
      if (pad < 1) out += static_cast<char>(v & 0xff);
      n = 0;
      if (pad > 0) {
        // Padding ends the text; only line breaks may follow it.
        for (size_t j = i + 1; j < in.size(); ++j) {
          if (in[j] != '\r' && in[j] != '\n') errs::raisef("illegal base64 data at input byte {}", j);
        }
        return out;
      }
    }
  }
  if (n != 0) errs::raisef("illegal base64 data at input byte {}", in.size());
  return out;
}

}  // namespace

void Codec<proto::Bytes>::write(Writer& w, const proto::Bytes& v) { w.string(encode64(v.data)); }

void Codec<proto::Bytes>::read(Reader& r, proto::Bytes& v) {
  if (r.peek() != Kind::String) detail::gotMismatch(r, "[]uint8");
  v.data = decode64(r.readString());
}

}  // namespace jsonio
