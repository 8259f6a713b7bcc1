// The live view: the terminal's alternate screen, redrawn on a fixed
// period until the context is cancelled, and the user's screen given back
// on every way out.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "ctx/context.h"

namespace view {

// Switch to the alternate screen and hide the cursor; the reverse.
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
inline constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l";
// Cursor home, then clear the screen: the start of every frame.
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
// Below every frame, dim whatever the colour setting.
inline constexpr std::string_view kFooter = "\n\x1b[2m(ctrl-c to quit)\x1b[0m\n";

// What one frame shows: a body, or the failure that stands in for it.
using BodyFn = std::function<std::string()>;

// Draws at once and then every interval (positive) until c is cancelled,
// which ends it normally. A frame is one write: clear, body, footer. A
// failure body throws (errs::Failure) is shown as "error: <message>" in its
// place and the view goes on; a draw that overruns the interval delays the
// next one and missed ticks are not made up. Any other way out (a write the
// terminal refuses, an unexpected exception) is thrown on, after the screen
// has been given back: kLeaveScreen is written on every way out.
void Live(const ctx::Context& c, std::ostream& out, std::chrono::nanoseconds interval, const BodyFn& body);

}  // namespace view
