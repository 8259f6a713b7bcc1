// The live loop against an in-memory stream, which reports no terminal
// size: whole frames, a failure shown in place, and the screen given back
// on every way out. The loop is driven by the fetches themselves (the
// fourth one cancels), never by waiting a set time. The windowed screen on
// a real terminal is driven through a pseudo-terminal by tests/view.
#include "view/live.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "errs/error.h"

namespace {

using namespace std::chrono_literals;

const view::TimePoint kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1797328800));

apiclient::Topology account(std::string version) {
  apiclient::Topology t;
  t.Version = std::move(version);
  t.GeneratedAt = "2026-12-15T10:00:00Z";
  return t;
}

std::string frame(const std::string& body) {
  return std::string(view::kClearScreen) + body + std::string(view::kFooter);
}

view::LiveOptions opts(std::chrono::nanoseconds interval) { return {.interval = interval, .color = true}; }

TEST(Live, FramesUntilCancelledThenTheScreenComesBack) {
  ctx::Context c = ctx::withCancel(ctx::background());
  std::ostringstream out;
  int n = 0;
  view::Live(
      c, out, opts(1ms),
      [&](const ctx::Context& fc) -> apiclient::Topology {
        switch (++n) {
          case 1:
            return account("first");
          case 2:
            // The Console's words in the message are shown, not obeyed.
            errs::raise("GET /api/v1/topology: 503 unavailable\x1b]0;x\x07");
          case 3:
            return account("back");
          default:
            // ctrl-c while a fetch is under way: the cut-short fetch is not shown.
            c.cancel();
            fc.check();
            return account("never");
        }
      },
      [] { return kNow; });
  EXPECT_EQ(out.str(), std::string(view::kEnterScreen) + frame(view::Render(true, account("first"), kNow)) +
                           frame("error: GET /api/v1/topology: 503 unavailable\\x1b]0;x\\x07\n") +
                           frame(view::Render(true, account("back"), kNow)) + std::string(view::kLeaveScreen));
}

// A stream that refuses exactly one write, then takes everything again.
class RefuseOnce : public std::stringbuf {
public:
  bool armed = false;

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (armed) {
      armed = false;
      return 0;
    }
    return std::stringbuf::xsputn(s, n);
  }
};

TEST(Live, EveryOtherWayOutGivesTheScreenBackAndFails) {
  auto now = [] { return kNow; };
  {
    ctx::Context c = ctx::withCancel(ctx::background());
    std::ostringstream out;
    EXPECT_THROW(view::Live(
                     c, out, opts(1s), [](const ctx::Context&) -> apiclient::Topology { throw std::runtime_error("bug"); },
                     now),
                 std::runtime_error);
    EXPECT_EQ(out.str(), std::string(view::kEnterScreen) + std::string(view::kLeaveScreen));
  }
  {
    ctx::Context c = ctx::withCancel(ctx::background());
    RefuseOnce buf;
    std::ostream out(&buf);
    try {
      view::Live(
          c, out, opts(1s),
          [&](const ctx::Context&) {
            buf.armed = true;  // the terminal refuses this frame
            return account("x");
          },
          now);
      ADD_FAILURE() << "a refused frame ended the view quietly";
    } catch (const errs::Failure& f) {
      EXPECT_EQ(f.error().message(), "writing to the terminal failed");
    }
    EXPECT_EQ(buf.str(), std::string(view::kEnterScreen) + std::string(view::kLeaveScreen));
  }
}

TEST(Live, ANonPositiveIntervalTouchesNothing) {
  for (std::chrono::nanoseconds interval : {0ns, std::chrono::nanoseconds(-1s)}) {
    std::ostringstream out;
    int calls = 0;
    try {
      view::Live(
          ctx::background(), out, opts(interval),
          [&](const ctx::Context&) {
            ++calls;
            return account("x");
          },
          [] { return kNow; });
      ADD_FAILURE() << "accepted " << interval.count();
    } catch (const errs::Failure& f) {
      EXPECT_EQ(f.error().message(), "-interval must be positive");
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
