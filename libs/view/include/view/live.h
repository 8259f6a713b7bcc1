// The live view: the terminal's alternate screen, refreshed on a fixed
// period, scrolled, filtered and focused from the keyboard, and the user's
// terminal given back on every way out.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "apiclient/topology.h"
#include "ctx/context.h"
#include "view/render.h"

namespace view {

// Switch to the alternate screen and hide the cursor; the reverse.
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l";
inline constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l";
// Cursor home, then clear the screen: the start of every whole frame.
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
// Below every whole frame, dim whatever the colour setting.
inline constexpr std::string_view kFooter = "\n\x1b[2m(ctrl-c to quit)\x1b[0m\n";

// The least refresh period live mode keeps to; shorter ones are raised.
inline constexpr std::chrono::milliseconds kMinInterval{500};

struct LiveOptions {
  std::chrono::nanoseconds interval{std::chrono::seconds(1)};
  bool color = true;
  // The terminal: keys are read from inFd (raw, without echo, while the
  // view runs; -1 or not a terminal: no keys), its size from outFd.
  int inFd = -1, outFd = -1;
};

// Fetches one snapshot; throws errs::Failure when it cannot.
using FetchFn = std::function<apiclient::Topology(const ctx::Context&)>;
using NowFn = std::function<TimePoint()>;

// Runs the view until q, ctrl-c, the context's end (an interrupt or
// termination signal) or a hang-up, all of which end it normally. The
// screen shows the drawing's header pinned above a window onto the rest
// and a key legend below; only the rows that change are written. A
// terminal that reports no size gets whole frames instead (clear, drawing,
// footer), as a stream. A fetch runs beside the keys, so a slow Console
// never freezes them; a failure is shown in place of the drawing and the
// view goes on. ctrl-z gives the terminal back and stops the process;
// when it is continued the screen comes back. Any other way out (a write
// the terminal refuses, an unexpected exception) is thrown on, after the
// terminal has been restored: kLeaveScreen is written and the terminal's
// settings put back on every way out.
void Live(const ctx::Context& c, std::ostream& out, const LiveOptions& o, const FetchFn& fetch, const NowFn& now);

}  // namespace view
