#pragma once

#include <string>
#include <string_view>

namespace strs {

// A text shortened for a one-line message: line breaks become blanks, and
// beyond limit bytes it is cut (at a character boundary) and "..." added.
std::string clip(std::string_view s, size_t limit);

}  // namespace strs
