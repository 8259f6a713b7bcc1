// Release versions: major.minor.patch with an optional pre-release part, as
// the program and the Console report them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace apiclient {

inline constexpr size_t maxVersionLen = 64;
inline constexpr size_t maxFieldLen = 6;

struct Version {
  int Major = 0;
  int Minor = 0;
  int Patch = 0;
  std::string Pre;  // without its leading "-"

  std::string String() const;
  // -1, 0 or +1 comparing Major, Minor and Patch; Pre is ignored.
  int CompareCore(const Version& other) const;

  bool operator==(const Version&) const = default;
};

// Parses the first line of s ("v1.2.3", "1.2.3-rc.1"); on failure an empty
// Version and false.
std::pair<Version, bool> ParseVersion(std::string_view s);

}  // namespace apiclient
