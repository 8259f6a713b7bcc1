/*
 * Builds the path and query text of request URLs. Callers collect parameters in a Values, and
 * query appends them to a path through encode, which escapes keys and values; names that become
 * part of a path go through pathEscape instead. Both escapers share one routine whose mode decides
 * which reserved characters stay. A name that cannot stand as a path segment raises a failure
 * matching ErrBadSegment.
 */
#include "apiclient/query.h"

#include <fmt/core.h>

#include "strs/strs.h"

namespace apiclient {

// Callers test for this sentinel; the failure actually raised is a badSegment, whose is() matches
// it.
const errs::Error ErrBadSegment = errs::Error::sentinel("invalid name");

namespace {

// Failure payload that shows the offending name in its message, still compares equal to
// ErrBadSegment and asks for exit code 2.
class badSegment : public errs::Payload {
public:
  explicit badSegment(std::string_view s)
      : msg_(fmt::format("invalid name {}: a name cannot be empty, \".\" or \"..\"", strs::quote(s))) {}
  std::string message() const override { return msg_; }
  bool is(const errs::Error& sentinel) const override { return sentinel.same(ErrBadSegment); }
  std::optional<int> exitCode() const override { return 2; }

private:
  std::string msg_;
};

enum class Mode { queryComponent, pathSegment };

// Letters, digits and "-", "_", ".", "~" stay in both modes. Whatever is not listed is escaped,
// which covers control characters, "%" and the bytes of non-ASCII text.
bool shouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      // A segment keeps ":", "@", "&", "=", "+" and "$" but not the
      // characters that separate segments or parameters.
      if (mode == Mode::pathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + s.size() / 2);
  for (char ch : s) {
    // Without the cast a byte above 127 could be negative where char is signed, and c >> 4 would
    // then index outside hex.
    auto c = static_cast<unsigned char>(ch);
    // A space becomes "+" only in a query; in a path it falls through and becomes "%20". A real
    // "+" in a query is escaped to "%2B", so the two stay distinct.
    if (c == ' ' && mode == Mode::queryComponent) {
      out.push_back('+');
    } else if (shouldEscape(c, mode)) {
      out.push_back('%');
      // High half first, then the low half: "/" is 0x2F, giving 2 and 15, so "%2F".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

// Uses add, so a key listed twice keeps both values.
Values::Values(std::initializer_list<std::pair<const std::string, std::string>> init) {
  for (const auto& [k, v] : init) add(k, v);
}

// Replaces all earlier values of the key, where add appends to them.
void Values::set(std::string key, std::string value) {
  m_[std::move(key)] = std::vector<std::string>{std::move(value)};
}

void Values::add(std::string key, std::string value) { m_[std::move(key)].push_back(std::move(value)); }

// Gives the first value of the key. A missing key and an empty value both return an empty string;
// has tells them apart.
std::string Values::get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Values::has(std::string_view key) const { return m_.find(key) != m_.end(); }

std::string Values::encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {
    std::string key = queryEscape(k);
    for (const auto& v : vs) {
      // Any pair written so far holds at least "=", so out is empty only before the first one. A
      // key with values 1 and 2 comes out as "k=1&k=2".
      if (!out.empty()) out.push_back('&');
      out += key;
      out.push_back('=');
      out += queryEscape(v);
    }
  }
  return out;
}

// The path is used as it stands, so variable parts must have been through pathEscape. Without
// parameters no "?" is added.
std::string query(std::string_view path, const Values& params) {
  std::string out(path);
  if (params.empty()) return out;
  out.push_back('?');
  out += params.encode();
  return out;
}

Values ownerQuery(std::string_view user) {
  Values v;
  if (!user.empty()) v.set("owner", std::string(user));
  return v;
}

std::string queryEscape(std::string_view s) { return escape(s, Mode::queryComponent); }
std::string pathEscape(std::string_view s) {
  // "." and ".." must be refused because escaping leaves dots alone, and URL handling would
  // resolve them to another path. An empty name would drop the segment.
  if (s.empty() || s == "." || s == "..") errs::raise(errs::Error::withPayload(std::make_shared<badSegment>(s)));
  return escape(s, Mode::pathSegment);
}

}  // namespace apiclient
