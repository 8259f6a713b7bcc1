// The port-forward runner: one session with the Console's control port,
// greeted and kept alive on its control stream, carrying one data stream per
// local TCP connection or local UDP peer until the context ends or the
// session fails; with Reconnect, a lost session is dialed again while the
// local ports stay open. Several local ports (pairs) may share the session.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "ctx/context.h"
#include "kvlog/logger.h"

namespace forward {

// One local port and the remote app it reaches.
struct Pair {
  std::string Target;  // user/daemon/app, passed through unchanged
  std::string Listen;  // local host:port
  bool UDP = false;
};

struct Config {
  std::string ControlAddr;  // host:port of the control port ([v6]:port)
  std::string ServerName;   // the name the Console's certificate must carry
  std::string CAPEM;        // the Console CA's certificates, the only trust anchors
  std::string Token;        // the API token sent in the greeting
  // The (first) pair, as in Pair.
  std::string Target;
  std::string Listen;
  bool UDP = false;
  // Further pairs on the same session. With any, every target is checked
  // with the Console before the ports are ready (see TargetCheck), one line
  // per pair and a summary are printed, and a pair that cannot start
  // fails the run with the pair named.
  std::vector<Pair> More;
  // How long a target's check waits for the Console to refuse it; zero
  // means 2 seconds.
  std::chrono::nanoseconds TargetCheck{0};
  // Keep the local port and dial again (1 s doubling to 30 s) when the
  // session is lost to something retrying can cure; each attempt and each
  // new session is told on Notices (standard error when null).
  bool Reconnect = false;
  std::ostream* Notices = nullptr;
};

// Runs the forward. Returns normally when c ends; throws the session's
// failure otherwise. The "Forwarding ..." lines go to out once the local
// ports are ready.
void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg, std::ostream& out);
// The same, printing to standard output.
void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg);

}  // namespace forward
