/*
 * Cuts, joins and compares hostnames as text, and tells local addresses from public ones. The two
 * normalisers and IsPrivateHost trim and lower their input; the other functions take the bytes as
 * given, so names must be normalised before they are matched. WildcardCovers rests on ParentZone
 * and so shares its refusal of one-label zones and empty labels.
 */
#include "names/hosts.h"

#include <arpa/inet.h>

#include <cstring>

#include "lower.h"
#include "strs/strs.h"

namespace names {

std::string NormalizeHost(std::string_view s) {
  std::string h = detail::toLower(strs::trim(s));
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

std::string NormalizeDomainInput(std::string_view s) {
  std::string h = NormalizeHost(s);
  while (!h.empty() && h.back() == '.') h.pop_back();
  // Trailing dots are gone by now, so input made of dots alone is already empty and does not
  // become a wildcard.
  if (!h.empty() && h.front() == '.') h.insert(0, "*");
  return h;
}

bool ValidHostCandidate(std::string_view s) {
  return !s.empty() && s.size() <= maxHostLen && s.find('*') == std::string_view::npos;
}

std::optional<std::string> ParentZone(std::string_view host) {
  size_t dot = host.find('.');
  // With a dot at the very end, as in "a.", nothing is left for a zone. Past this line the zone
  // has at least one byte, which front() and back() rely on.
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == host.size()) return std::nullopt;
  std::string_view zone = host.substr(dot + 1);
  // A zone is at least two labels, and an empty label (a leading, trailing
  // or doubled dot) makes it no zone at all.
  if (zone.find('.') == std::string_view::npos || zone.front() == '.' || zone.back() == '.' ||
      zone.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(zone);
}

WildcardForm WildcardShape(std::string_view name) {
  if (name.find('*') == std::string_view::npos) return {false, true};
  bool ok = name.size() > 2 && strs::hasPrefix(name, "*.") && name.find('*', 1) == std::string_view::npos;
  return {true, ok};
}

bool WildcardCovers(std::string_view pattern, std::string_view host) {
  if (!strs::hasPrefix(pattern, "*.")) return false;
  // Without the "*" test a pattern would cover itself, since the parent of "*.lab.example.com" is
  // "lab.example.com".
  if (host.empty() || host.find('*') != std::string_view::npos) return false;
  auto zone = ParentZone(host);
  return zone && *zone == pattern.substr(2);
}

std::string DomainBase(std::string_view pattern) {
  if (strs::hasPrefix(pattern, "*.")) pattern.remove_prefix(2);
  return std::string(pattern);
}

std::string PublicHost(std::string_view app, std::string_view username, std::string_view domain) {
  std::string h;
  h.reserve(app.size() + username.size() + domain.size() + 2);
  h.append(app).append("-").append(username).append(".").append(domain);
  return h;
}

bool IsPrivateHost(std::string_view hostIn) {
  std::string host = detail::toLower(strs::trim(hostIn));
  // Brackets go only as a pair around the whole text; "[::1]:5432" keeps them and then fails to
  // parse as an address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return false;
  if (host == "localhost" || strs::hasSuffix(host, ".localhost")) return true;
  // The mask keeps the high four bits of the second byte: 31 & 0xf0 is 16, inside 172.16/12, while
  // 32 & 0xf0 is 32, outside it.
  auto private4 = [](const unsigned char* a) {
    return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
  };
  unsigned char a4[4];
  if (inet_pton(AF_INET, host.c_str(), a4) == 1) return private4(a4);
  unsigned char a6[16];
  if (inet_pton(AF_INET6, host.c_str(), a6) != 1) return false;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a6, mapped, 12) == 0) return private4(a6 + 12);
  static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(a6, loop, 16) == 0) return true;
  if ((a6[0] & 0xfe) == 0xfc) return true;                 // fc00::/7
  if (a6[0] == 0xfe && (a6[1] & 0xc0) == 0x80) return true;  // fe80::/10
  return false;
}

}  // namespace names
