/*
 * Turns version text into three numbers plus an optional pre-release tag, prints it back, and
 * orders versions by the numbers alone. ParseVersion checks everything before it reports success;
 * on any refusal it returns a default Version with false.
 */
#include "apiclient/version.h"

#include <fmt/format.h>

#include "strs/strs.h"

namespace apiclient {

namespace {

// Accepts plain digits only, so signs and blanks fail, while leading zeros pass. The length check
// runs first to bound the accumulation, and *out is written only on success.
bool parseField(std::string_view s, int* out) {
  if (s.empty() || s.size() > maxFieldLen) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// An empty tag passes, so "1.2.3-" parses like "1.2.3".
bool validPre(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::pair<Version, bool> ParseVersion(std::string_view s) {
  s = strs::trim(s);
  // Only the first line counts; whatever follows a line break is ignored.
  if (size_t nl = s.find_first_of("\r\n"); nl != std::string_view::npos) s = strs::trim(s.substr(0, nl));
  if (s.empty() || s.size() > maxVersionLen) return {Version{}, false};
  if (s[0] == 'v') s.remove_prefix(1);
  std::string_view core = s;
  std::string_view pre;
  // The first dash splits: "1.2.3-rc-1" gives "1.2.3" and "rc-1".
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
  }
  std::vector<std::string> parts = strs::split(core, ".");
  Version v;
  if (parts.size() != 3 || !parseField(parts[0], &v.Major) || !parseField(parts[1], &v.Minor) ||
      !parseField(parts[2], &v.Patch) || !validPre(pre)) {
    return {Version{}, false};
  }
  v.Pre = std::string(pre);
  return {v, true};
}

std::string Version::String() const {
  if (Pre.empty()) return fmt::format("{}.{}.{}", Major, Minor, Patch);
  return fmt::format("{}.{}.{}-{}", Major, Minor, Patch, Pre);
}

// Pre is left out, so 1.2.3-rc1 and 1.2.3 compare as 0.
int Version::CompareCore(const Version& o) const {
  auto cmp = [](int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int c = cmp(Major, o.Major)) return c;
  if (int c = cmp(Minor, o.Minor)) return c;
  return cmp(Patch, o.Patch);
}

}  // namespace apiclient
