// view: the account's topology in the terminal, live until q or ctrl-c, or
// drawn once for scripts.
#include <unistd.h>

#include <chrono>

#include "apiclient/inventory.h"
#include "cli/command.h"
#include "cli/output.h"
#include "view/live.h"
#include "view/render.h"

namespace cli {

namespace {

// Reads the flags and then takes one of two paths: a single fetch that is rendered and written
// out, or a hand-over to the live viewer, which redraws on a period and gets callbacks for the
// topology and the time. The single drawing needs no terminal, while the live path refuses to
// start without one. Both paths share the colour decision and the check on the period.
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
  // NO_COLOR set to anything asks every program for no colour.
  bool color = !o.noColor && env.getenv("NO_COLOR").empty();
  // Handled ahead of the terminal check so that the drawing can go to a file or a pipe. The period
  // has been checked by then, so -once with -interval 0s is still refused.
  if (o.once) {
    apiclient::Topology t = apiclient::InventoryAPI(env.api()).Topology(env.ctx);
    return writeRaw(env.out, view::Render(color, t, env.now()));
  }
  // Screen control written into a file or a pipe is only noise there.
  if (::isatty(env.outFd) != 1) {
    // Raised before Live is called, so no control sequence has reached the output; the message
    // points to the flag that works here.
    errs::raise(errs::permErr(errs::New("view: standard output is not a terminal (use -once to print the topology)")));
  }
  view::LiveOptions lo{.interval = o.interval, .color = color, .inFd = env.inFd, .outFd = env.outFd};
  // Zero and negative periods were refused above, so this catches short positive ones: 200ms is
  // raised to the minimum and the warning goes to env.err, away from the drawing.
  if (lo.interval < view::kMinInterval) {
    lo.interval = view::kMinInterval;
    writeOut(env.err, "warning: -interval below 500ms; refreshing every 500ms\n");
  }
  // The fetch uses the context Live passes in, not env.ctx, so a caller inside Live decides what
  // cancels it. Both callbacks hold env by reference and must not outlive this call.
  view::Live(
      env.ctx, env.out, lo,
      [&](const ctx::Context& c) { return apiclient::InventoryAPI(env.api()).Topology(c); },
      [&] { return env.now(); });
}

}  // namespace

const Command& cmdView() {
  static const Command c = command<Opts>(
      {.words = {"view"},
       .help = "usage: {0} view [-interval 1s] [-once] [-no-color]\n"
               "\n"
               "Shows the account's topology live on the terminal: the header stays at the\n"
               "top, the hosts scroll below it, and the view refreshes every -interval (at\n"
               "least 500ms). -once prints the drawing once, for scripts and files. NO_COLOR\n"
               "set to anything turns colour off, as -no-color does.\n"
               "\n"
               "Keys:\n"
               "    up, down, k, j        scroll a line\n"
               "    PgUp, PgDn            scroll a page\n"
               "    Home, End, g, G       go to the top or the bottom\n"
               "    /                     filter hosts by name, app, public hostname or route\n"
               "                          (Enter keeps the filter, Esc clears it)\n"
               "    f, Enter              focus on the host at the top; Esc goes back\n"
               "    p                     pause or resume refreshing\n"
               "    r                     refresh now\n"
               "    ?                     show the keys\n"
               "    q, ctrl-c             quit (ctrl-z suspends)\n"
               "\n",
       .rows = {{"view", {"live topology in the terminal (-interval 1s, -once, -no-color)"}}}}, run);
  return c;
}

}  // namespace cli
