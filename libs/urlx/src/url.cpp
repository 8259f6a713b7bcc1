#include "urlx/url.h"
#include "urlx/loopback.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "strs/strs.h"

namespace urlx {

namespace {

enum class Mode { path, host, fragment };

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters a host may carry unescaped (sub-delims, ":" and the brackets
// of IPv6 literals, plus the quote characters some hosts use for zones).
bool hostByteOK(char c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
    case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
    case '"': case '-': case '_': case '.': case '~':
      return true;
    default:
      return false;
  }
}

errs::Error unescape(std::string_view s, Mode mode, std::string* out) {
  out->clear();
  out->reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return errs::Newf("invalid URL escape {}", strs::quote(bad));
      }
      int v = unhex(s[i + 1]) * 16 + unhex(s[i + 2]);
      // A host may only escape non-ASCII bytes (and "%" itself for zones).
      if (mode == Mode::host && v < 0x80 && s.substr(i, 3) != "%25") {
        return errs::Newf("invalid URL escape {}", strs::quote(s.substr(i, 3)));
      }
      out->push_back(static_cast<char>(v));
      i += 2;
      continue;
    }
    if (mode == Mode::host && static_cast<unsigned char>(c) < 0x80 && !hostByteOK(c)) {
      return errs::Newf("invalid character {} in host name", strs::quote(std::string_view(&c, 1)));
    }
    out->push_back(c);
  }
  return {};
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

errs::Error parseHost(std::string_view host, std::string* out) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return errs::New("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return errs::Newf("invalid port {} after host", strs::quote(colonPort));
    }
    // The zone of a link-local literal may carry escapes; the rest is taken
    // as written.
    std::string_view inner = host.substr(0, close + 1);
    size_t zone = inner.find("%25");
    if (zone != std::string_view::npos) {
      std::string z;
      if (auto err = unescape(inner.substr(zone, inner.size() - 1 - zone), Mode::path, &z)) return err;
      *out = std::string(inner.substr(0, zone)) + z + "]" + std::string(colonPort);
      return {};
    }
    *out = std::string(host);
    return {};
  }
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && !validOptionalPort(host.substr(colon))) {
    return errs::Newf("invalid port {} after host", strs::quote(host.substr(colon)));
  }
  return unescape(host, Mode::host, out);
}

errs::Error parseAuthority(std::string_view authority, URL* u) {
  size_t at = authority.rfind('@');
  std::string_view hostPart = authority;
  if (at != std::string_view::npos) {
    if (!validUserinfo(authority.substr(0, at))) return errs::New("net/url: invalid userinfo");
    u->hasUser = true;
    hostPart = authority.substr(at + 1);
  }
  return parseHost(hostPart, &u->host);
}

errs::Error parseNoFragment(std::string_view raw, URL* u) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return errs::New("net/url: invalid control character in URL");
    }
  }
  if (raw.empty()) return {};
  if (raw == "*") {
    u->path.assign(1, '*');
    return {};
  }
  std::string_view rest = raw;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return errs::New("missing protocol scheme");
      u->scheme = strs::toLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u->rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u->scheme.empty()) {
      u->opaque = std::string(rest);
      return {};
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return errs::New("first path segment in URL cannot contain colon");
    }
  }
  if ((!u->scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    std::string_view after;
    if (slash != std::string_view::npos) {
      after = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto err = parseAuthority(authority, u)) return err;
    rest = after;
  }
  return unescape(rest, Mode::path, &u->path);
}

}  // namespace

std::string URL::hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(h.substr(colon))) h = h.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

errs::Error parse(std::string_view raw, URL* out) {
  *out = URL{};
  std::string_view main = raw;
  std::string_view frag;
  bool hasFrag = false;
  if (size_t hash = raw.find('#'); hash != std::string_view::npos) {
    main = raw.substr(0, hash);
    frag = raw.substr(hash + 1);
    hasFrag = true;
  }
  errs::Error err = parseNoFragment(main, out);
  if (!err && hasFrag) err = unescape(frag, Mode::fragment, &out->fragment);
  if (err) {
    *out = URL{};
    return errs::Error::wrap(fmt::format("parse {}: {}", strs::quote(raw), err.message()), err);
  }
  return {};
}

bool isLoopbackHost(std::string_view host) {
  std::string h = strs::toLower(host);
  if (h == "localhost" || strs::hasSuffix(h, ".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool plainHTTPOffLoopback(std::string_view url) {
  URL u;
  if (parse(url, &u) || u.scheme != "http") return false;
  return !isLoopbackHost(u.hostname());
}

namespace {

// Where the user information of raw ends (at its last "@" before the
// path) and where it starts; npos when there is none.
size_t userInfoEnd(std::string_view raw, size_t* start) {
  size_t from = 0;
  if (size_t s = raw.find("://"); s != std::string_view::npos) {
    from = s + 3;
  } else if (strs::hasPrefix(raw, "//")) {
    from = 2;
  }
  std::string_view authority = raw.substr(from);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string_view::npos;
  *start = from;
  return from + at;
}

}  // namespace

bool hasUserInfo(std::string_view raw) {
  size_t start = 0;
  return userInfoEnd(raw, &start) != std::string_view::npos;
}

std::string redactUserInfo(std::string_view raw) {
  size_t start = 0;
  size_t end = userInfoEnd(raw, &start);
  if (end == std::string_view::npos) return std::string(raw);
  return std::string(raw.substr(0, start)) + "xxxxx" + std::string(raw.substr(end));
}

}  // namespace urlx
