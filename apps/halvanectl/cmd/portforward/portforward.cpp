// port-forward <user/daemon/app> <port>: a remote app on a local port,
// through one session with the Console's control port.
#include "apiclient/client.h"
#include "apiclient/types.h"
#include "cmd/commands.h"
#include "flags/flagset.h"
#include "forward/console_checks.h"
#include "forward/run.h"
#include "kvlog/logger.h"

namespace cli {

void cmdPortForward(Invocation& inv) {
  flags::FlagSet fs("port-forward", flags::Style::Plain, &inv.io.err);
  std::string listen;
  bool udp = false;
  fs.stringVar(&listen, "listen", "", "local listen address (default 127.0.0.1:<port>)");
  fs.boolVar(&udp, "udp", false, "forward UDP instead of TCP");
  std::vector<std::string> pos = flags::leadingPositionals(fs, inv.args).value_or(std::vector<std::string>{});
  if (pos.empty()) errs::raise("usage: halvanectl port-forward <daemon/app> <local-port> (or -listen host:port)");
  if (listen.empty()) {
    if (pos.size() < 2) errs::raise("a local port (or -listen) is required");
    listen = "127.0.0.1:" + pos[1];
  }

  const apiclient::Client& api = inv.api();
  // Said once, before the token goes out in the first request.
  if (std::string w = forward::plainHTTPWarning(api.Base()); !w.empty()) inv.io.err << w << "\n" << std::flush;
  forward::Config cfg;
  try {
    cfg.CAPEM = api.CA(inv.ctx);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("fetch console CA", f.error()));
  }
  apiclient::Info info;
  try {
    info = api.Info(inv.ctx);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("fetch console info", f.error()));
  }
  std::string host = api.BaseHost();
  // Without a port the dial would fail with a resolver message that hides
  // where the fault lies.
  if (info.ControlPort.empty()) errs::raise(errs::Wrap("fetch console info", errs::New(forward::kNoControlPort)));
  cfg.ControlAddr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + info.ControlPort;
  cfg.ServerName = host;
  cfg.Token = api.Token();
  cfg.Target = pos[0];
  cfg.Listen = listen;
  cfg.UDP = udp;

  // The process's signal watch cancels inv.ctx; this command's own
  // context ends with it and is released when Run returns.
  ctx::Context c = ctx::withCancel(inv.ctx);
  struct Release {
    ctx::Context& c;
    ~Release() { c.cancel(); }
  } release{c};
  kvlog::Logger log(inv.io.err, kvlog::Level::Info);
  forward::Run(c, log, cfg, inv.io.out);
}

}  // namespace cli
