// view: the account's topology in the terminal, redrawn until ctrl-c, or
// drawn once for scripts.
#include <chrono>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "view/live.h"
#include "view/render.h"

namespace cli {

namespace {

struct Opts : Options {
  std::chrono::nanoseconds interval{};
  bool once = false, noColor = false;
  void bind(flags::FlagSet& fs) {
    fs.durationVar(&interval, "interval", std::chrono::seconds(1), "refresh interval");
    fs.boolVar(&once, "once", false, "render once and exit (for scripts)");
    fs.boolVar(&noColor, "no-color", false, "disable ANSI colors");
  }
};

void run(Env& env, Opts& o) {
  // A timer needs a period; refused before anything touches the screen.
  if (o.interval <= std::chrono::nanoseconds::zero()) errs::raise("-interval must be positive");
  auto draw = [&] {
    apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
    return view::Render(!o.noColor, t, env.now());
  };
  if (o.once) return writeRaw(env.out, draw());
  view::Live(env.ctx, env.out, o.interval, draw);
}

}  // namespace

const Command& cmdView() {
  static const Command c = command<Opts>(
      {.words = {"view"}, .rows = {{"view", {"live topology in the terminal (-interval 1s, -once, -no-color)"}}}}, run);
  return c;
}

}  // namespace cli
