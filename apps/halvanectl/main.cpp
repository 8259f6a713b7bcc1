#include <iostream>
#include <string>
#include <vector>

#include "apiclient/allocator.h"
#include "cli/run.h"
#include "cli/updatecheck.h"
#include "ctx/signals.h"
#include "errs/error.h"
#include "flags/flagset.h"
#include "strs/escape.h"

int main(int argc, char** argv) {
  apiclient::tuneAllocator();
  std::ios::sync_with_stdio(true);
  cli::setProg(argc > 0 ? argv[0] : "halvanectl");
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  errs::Error err;
  {
    ctx::SignalScope signals;
    try {
      err = cli::run(signals.context(), args, cli::Streams{std::cout, std::cerr, 0});
    } catch (const flags::ExitRequest& exit) {
      // The exiting flag style ends the process here, skipping the rest.
      std::cout.flush();
      std::cerr.flush();
      return exit.status;
    }
  }
  std::cout.flush();
  // Whatever reached standard output without a check of its own: a lost
  // write is still the command's failure.
  if (!err && !std::cout) err = errs::New("write: output failed");
  // Messages carry Console text (an error body); only the line breaks of
  // multi-line messages stay as they are.
  if (err) std::cerr << "halvanectl: " << strs::escapeControls(err.message(), "\n") << "\n";
  std::cerr.flush();
  // Whatever the command did: the check never changes the status.
  cli::maybeSpawnUpdateCheck();
  if (err) return errs::exitCode(err).value_or(1);
  return 0;
}
