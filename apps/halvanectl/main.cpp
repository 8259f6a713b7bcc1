#include <iostream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "cli/updatecheck.h"
#include "ctx/signals.h"
#include "errs/error.h"
#include "flags/flagset.h"

int main(int argc, char** argv) {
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
  if (err) std::cerr << "halvanectl: " << err.message() << "\n";
  std::cerr.flush();
  // Whatever the command did: the check never changes the status.
  cli::maybeSpawnUpdateCheck();
  if (err) return errs::exitCode(err).value_or(1);
  return 0;
}
