// Output conventions shared by every command.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "jsonio/record.h"

namespace cli {

// Writes s for a person to read and fails the command when the stream
// cannot take it (a closed pipe, a full disk): the write is flushed at once,
// so the failure belongs to the command that made it. Control characters
// other than line feeds and tabs are written as visible escapes, so text
// from the Console inside a message cannot drive the terminal.
void writeOut(std::ostream& os, std::string_view s);
// writeOut for bytes that must pass unchanged (JSON, terminal drawing).
void writeRaw(std::ostream& os, std::string_view s);

// Console text for one spot of a line (a table cell, a value inside a
// message): every control character, line feeds and tabs included, as a
// visible escape. Clean text comes back unchanged.
std::string cellText(std::string_view s);

// One value as indented JSON (two spaces, "<", ">", "&" escaped, [] for
// empty lists) followed by a line feed.
template <class T>
void writeJSONValue(std::ostream& os, const T& v) {
  writeRaw(os, jsonio::encodeIndent(v) + "\n");
}

// Seconds for people: 0s, 59s, 1m, 1m1s, 1h, 1h1m (leftover seconds dropped
// from hours).
std::string humanInterval(int64_t seconds);

// A one-line cut: line breaks become blanks; a text longer than limit bytes
// keeps its first limit bytes (never splitting a character) plus "...".
std::string clip(std::string_view s, size_t limit);

// Refusals that retrying cannot cure carry exit status 2.
errs::Error permanentAPI(const errs::Error& err);

}  // namespace cli
