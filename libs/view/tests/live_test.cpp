// The live loop against an in-memory terminal: what each frame writes, a
// failure shown in place, and the screen given back on every way out. The
// loop is driven by the frames themselves (the third one cancels), never by
// waiting a set time.
#include "view/live.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "errs/error.h"

namespace {

using namespace std::chrono_literals;

std::string frame(const std::string& body) {
  return std::string(view::kClearScreen) + body + std::string(view::kFooter);
}

TEST(Live, FramesUntilCancelledThenTheScreenComesBack) {
  ctx::Context c = ctx::withCancel(ctx::background());
  std::ostringstream out;
  int n = 0;
  view::Live(c, out, 1ms, [&]() -> std::string {
    switch (++n) {
      case 1:
        return "first\n";
      case 2:
        // The Console's words in the message are shown, not obeyed.
        errs::raise("GET /api/v1/topology: 503 unavailable\x1b]0;x\x07");
      case 3:
        return "back\n";
      default:
        // ctrl-c while a fetch is under way: the cut-short fetch is not shown.
        c.cancel();
        c.check();
        return "never\n";
    }
  });
  EXPECT_EQ(out.str(), std::string(view::kEnterScreen) + frame("first\n") +
                           frame("error: GET /api/v1/topology: 503 unavailable\\x1b]0;x\\x07\n") + frame("back\n") +
                           std::string(view::kLeaveScreen));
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
  {
    ctx::Context c = ctx::withCancel(ctx::background());
    std::ostringstream out;
    EXPECT_THROW(view::Live(c, out, 1s, []() -> std::string { throw std::runtime_error("bug"); }), std::runtime_error);
    EXPECT_EQ(out.str(), std::string(view::kEnterScreen) + std::string(view::kLeaveScreen));
  }
  {
    ctx::Context c = ctx::withCancel(ctx::background());
    RefuseOnce buf;
    std::ostream out(&buf);
    try {
      view::Live(c, out, 1s, [&] {
        buf.armed = true;  // the terminal refuses this frame
        return std::string("x\n");
      });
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
      view::Live(ctx::background(), out, interval, [&] {
        ++calls;
        return std::string();
      });
      ADD_FAILURE() << "accepted " << interval.count();
    } catch (const errs::Failure& f) {
      EXPECT_EQ(f.error().message(), "-interval must be positive");
    }
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(calls, 0);
  }
}

}  // namespace
