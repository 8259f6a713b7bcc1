// Text handed to someone to paste into a POSIX shell.
#pragma once

#include <string>
#include <string_view>

namespace strs {

// The value as it is when a POSIX shell reads it as one plain word, else
// single-quoted.
std::string shellWord(std::string_view v);
// An http(s) URL as one shell word (shellWord of it), so that a pasted line
// runs nothing else; empty when the text is not an http(s) URL with a host
// (another scheme, or a word curl would read as an option), or holds
// control characters or invalid UTF-8, which can hide what a terminal
// shows.
std::string pasteableURL(std::string_view url);

}  // namespace strs
