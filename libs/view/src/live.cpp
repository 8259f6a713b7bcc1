#include "view/live.h"

#include <ostream>

#include "errs/error.h"
#include "strs/escape.h"

namespace view {

namespace {

void put(std::ostream& out, std::string_view s) {
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
  out.flush();
  if (!out) errs::raise("writing to the terminal failed");
}

// Owns the alternate screen: whatever ends the view, the destructor gives
// the user their screen and cursor back. The stream's error state is
// cleared first so a failed frame does not also swallow the restore.
class Screen {
public:
  explicit Screen(std::ostream& out) : out_(out) { put(out_, kEnterScreen); }
  ~Screen() {
    out_.clear();
    out_.write(kLeaveScreen.data(), static_cast<std::streamsize>(kLeaveScreen.size()));
    out_.flush();
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

private:
  std::ostream& out_;
};

}  // namespace

void Live(const ctx::Context& c, std::ostream& out, std::chrono::nanoseconds interval, const BodyFn& body) {
  if (interval <= std::chrono::nanoseconds::zero()) errs::raise("-interval must be positive");
  using Steady = std::chrono::steady_clock;
  Screen screen(out);
  auto next = Steady::now();
  while (!c.done()) {
    std::string frame(kClearScreen);
    try {
      frame += body();
    } catch (const errs::Failure& f) {
      // A fetch cut short by the interrupt is not an error worth a frame.
      if (c.done()) break;
      // The message can carry the Console's own words.
      frame += "error: " + strs::escapeControls(f.error().message(), "\n\t") + "\n";
    }
    frame += kFooter;
    put(out, frame);

    next += std::chrono::duration_cast<Steady::duration>(interval);
    auto now = Steady::now();
    if (next < now) next = now;  // overran: draw again at once, once
    if (!c.sleep(next - now)) break;
  }
}

}  // namespace view
