// Hostnames, domain inputs and one-label wildcard domains ("*.zone").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace names {

inline constexpr size_t maxHostLen = 253;

// Trimmed, lower-cased, one trailing "." removed.
std::string NormalizeHost(std::string_view s);

// NormalizeHost, then every trailing "." removed; a leading "." becomes
// "*." so a wildcard can be typed without shell quoting.
std::string NormalizeDomainInput(std::string_view s);

// 1 to maxHostLen bytes and no "*".
bool ValidHostCandidate(std::string_view s);

// The zone one label up ("api.lab.example.com" -> "lab.example.com"). None
// when the host has no first label, or the zone is not at least two
// non-empty labels.
std::optional<std::string> ParentZone(std::string_view host);

struct WildcardForm {
  bool wildcard = false;  // contains "*"
  bool wellFormed = true; // plain names, or "*." + something without "*"

  bool operator==(const WildcardForm&) const = default;
};
WildcardForm WildcardShape(std::string_view name);

// Whether "*.zone" covers host: host is exactly one label below zone.
bool WildcardCovers(std::string_view pattern, std::string_view host);

// The pattern without one leading "*.".
std::string DomainBase(std::string_view pattern);

// The public HTTPS hostname the Console issues for an app:
// "<app>-<username>.<domain>".
std::string PublicHost(std::string_view app, std::string_view username, std::string_view domain);

// Whether a host (trimmed, any case, an IPv6 literal with or without its
// brackets) is "localhost", under ".localhost", or a loopback (127/8,
// ::1), private (10/8, 172.16/12, 192.168/16, fc00::/7) or link-local
// (169.254/16, fe80::/10) address: one that only its own network reaches.
bool IsPrivateHost(std::string_view host);

}  // namespace names
