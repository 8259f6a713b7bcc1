#include "names/hosts.h"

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
  if (!h.empty() && h.front() == '.') h.insert(0, "*");
  return h;
}

bool ValidHostCandidate(std::string_view s) {
  return !s.empty() && s.size() <= maxHostLen && s.find('*') == std::string_view::npos;
}

std::optional<std::string> ParentZone(std::string_view host) {
  size_t dot = host.find('.');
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

}  // namespace names
