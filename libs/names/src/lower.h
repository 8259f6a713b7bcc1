// Case folding shared by the host and e-mail normalisers.
#pragma once

#include <string>
#include <string_view>

namespace names::detail {

// Lowers every character of s by the simple Unicode case mappings. Bytes
// that are not valid UTF-8 are kept as they are.
std::string toLower(std::string_view s);

}  // namespace names::detail
