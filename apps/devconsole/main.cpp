// halvane-devconsole: serves an in-memory account over the Console's REST
// API on a loopback port, for trying halvanectl out and for tests.
#include <cstdio>
#include <ctime>
#include <iostream>

#include "apiclient/dist.h"
#include "ctx/signals.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"
#include "errs/error.h"
#include "flags/flagset.h"
#include "fsys/fsys.h"

namespace {

constexpr const char* usageText =
    "usage: halvane-devconsole [flags]\n"
    "\n"
    "halvane-devconsole is a development and test tool, NOT a Console. It serves an\n"
    "in-memory demo account over the Console's REST API (plain HTTP, bearer token)\n"
    "so that halvanectl can be tried and tested without a real Console. Nothing is\n"
    "persisted and no host can connect to it.\n"
    "\n"
    "The token comes from -token or HALVANE_DEVCONSOLE_TOKEN; point halvanectl at it\n"
    "with HALVANE_CONSOLE=<the printed address> and HALVANE_TOKEN=<the token>.\n"
    "-dump prints the account as JSON; edit it and serve it with -account.\n"
    "-dist-version publishes a version under /dist for `halvanectl self-update`.\n"
    "\n"
    "flags:\n";

// Returns the exit status: 2 for a stray positional argument, 0 after a dump or an orderly stop.
// Bad flag combinations and a missing token are raised as errors instead, which main prints and
// turns into status 1.
int run(const std::vector<std::string>& args) {
  std::string listen, token, accountFile, generate, distVersion, distExe;
  bool dump = false, nullLists = false;
  flags::FlagSet fs("halvane-devconsole", flags::Style::Exiting);
  fs.stringVar(&listen, "listen", "127.0.0.1:8080", "host:port to listen on");
  fs.stringVar(&token, "token", "", "bearer token clients must send (default $HALVANE_DEVCONSOLE_TOKEN)");
  fs.stringVar(&accountFile, "account", "", "serve the account in this JSON `file` instead of the demo account");
  fs.stringVar(&generate, "generate", "",
               "serve a synthetic account of the given `size`, e.g. hosts=5000,apps=50000 (also containers, exports, "
               "gateways, domains, watchdogs, monitors, signals, sources and folders)");
  fs.boolVar(&dump, "dump", false, "print the account as JSON and exit");
  fs.boolVar(&nullLists, "null-lists", false, "serve null instead of [] for empty lists");
  fs.stringVar(&distVersion, "dist-version", "", "publish this `version` under /dist (default: no /dist tree)");
  fs.stringVar(&distExe, "dist-exe", "", "serve this `file` as the published executable (default: a stand-in script)");
  // The lambda holds fs by reference, which works because it is stored in fs itself and so is not
  // called after fs is gone.
  fs.setUsage([&fs] {
    fs.output() << usageText;
    fs.printDefaults();
  });
  fs.parse(args);
  if (!fs.args().empty()) {
    std::cerr << "halvane-devconsole: unexpected argument " << fs.args().front() << "\n";
    fs.usage();
    return 2;
  }
  // Tested before either account is built, since the chain below would otherwise take the file and
  // silently ignore -generate.
  if (!accountFile.empty() && !generate.empty()) errs::raise("-account and -generate exclude each other");

  devconsole::Account account;
  if (!accountFile.empty()) {
    account = devconsole::loadAccount(accountFile);
  } else if (!generate.empty()) {
    // A synthetic account stands still: its clock is frozen at start, so
    // repeated reads are served from the cache and benchmarks measure the
    // client, not the emulator.
    account = devconsole::generatedAccount(devconsole::parseGenerateSpec(generate), static_cast<int64_t>(std::time(nullptr)));
  } else {
    account = devconsole::demoAccount(0);
  }
  devconsole::DistTree dist;
  if (!distVersion.empty()) {
    dist.Version = distVersion;
    // The file is read here, at startup, and published only for the platform this process runs on.
    // Without -dist-exe the Executables map stays empty.
    if (!distExe.empty()) dist.Executables[apiclient::distPlatform()] = fsys::readFile(distExe);
  } else if (!distExe.empty()) {
    errs::raise("-dist-exe needs -dist-version");
  }
  // This comes after the account is built but before the token check, so -dump needs no token. It
  // prints whichever account the flags selected, and it must stay ahead of the server's
  // construction, which moves the account away.
  if (dump) {
    std::cout << jsonio::encodeIndent(account) << "\n";
    return 0;
  }

  // The flag wins over the environment, and an empty -token counts as not given.
  if (token.empty()) token = fsys::env("HALVANE_DEVCONSOLE_TOKEN");
  if (token.empty()) errs::raise("no token: pass -token or set HALVANE_DEVCONSOLE_TOKEN");

  // Signals are blocked before the server's threads start, so they all
  // leave them to the signal thread.
  ctx::SignalScope signals;
  devconsole::Server server(devconsole::Options{token, std::move(account), listen, nullLists, std::move(dist)});
  server.start();
  // std::endl flushes, so a script reading the output through a pipe gets the address before the
  // process blocks in the wait below.
  std::cout << "halvane-devconsole listening on " << server.baseURL() << " (development and test tool, not a Console)"
            << std::endl;
  // Blocks the main thread until a signal ends the context; the server's own threads answer
  // requests meanwhile. stop then runs before the server is destroyed.
  signals.context().wait();
  server.stop();
  return 0;
}

}  // namespace

// ExitRequest carries the status the flag parser chose, so it passes through without a message,
// while a Failure is printed with the program's name and gives 1. The argument list starts at argv
// + 1 because run expects no program name.
int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const flags::ExitRequest& e) {
    return e.status;
  } catch (const errs::Failure& f) {
    std::cerr << "halvane-devconsole: " << f.error().message() << "\n";
    return 1;
  }
}
