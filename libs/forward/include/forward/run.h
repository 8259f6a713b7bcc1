// The port-forward runner: one session with the Console's control port,
// greeted and kept alive on its control stream, carrying one data stream per
// local TCP connection or local UDP peer until the context ends or the
// session fails; with Reconnect, a lost session is dialed again while the
// local port stays open.
#pragma once

#include <iosfwd>
#include <string>

#include "ctx/context.h"
#include "kvlog/logger.h"

namespace forward {

struct Config {
  std::string ControlAddr;  // host:port of the control port ([v6]:port)
  std::string ServerName;   // the name the Console's certificate must carry
  std::string CAPEM;        // the Console CA's certificates, the only trust anchors
  std::string Token;        // the API token sent in the greeting
  std::string Target;       // user/daemon/app, passed through unchanged
  std::string Listen;       // local host:port
  bool UDP = false;
  // Keep the local port and dial again (1 s doubling to 30 s) when the
  // session is lost to something retrying can cure; each attempt and each
  // new session is told on Notices (standard error when null).
  bool Reconnect = false;
  std::ostream* Notices = nullptr;
};

// Runs the forward. Returns normally when c ends; throws the session's
// failure otherwise. The "Forwarding ..." line goes to out once the local
// port is ready.
void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg, std::ostream& out);
// The same, printing to standard output.
void Run(const ctx::Context& c, const kvlog::Logger& log, const Config& cfg);

}  // namespace forward
