// Text from elsewhere (the Console, a peer) made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace strs {

// Text from elsewhere made safe for a terminal: control characters (C0,
// DEL, C1) and invalid UTF-8 bytes are written as visible escapes (\t \n \r
// short, the other ASCII controls and invalid bytes as \x.., C1 as \u00..),
// except the ASCII controls listed in keep. Everything else, backslashes
// included, passes unchanged, so clean text comes out byte for byte.
std::string escapeControls(std::string_view s, std::string_view keep = {});
// The same, appended to out.
void appendEscapedControls(std::string& out, std::string_view s, std::string_view keep = {});
// False when s is printable ASCII only, which the two above pass unchanged
// whatever keep says: s can then be used as it is, without a copy.
bool mayEscape(std::string_view s);

}  // namespace strs
