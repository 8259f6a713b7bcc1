// port-forward <user/daemon/app> <port>: a remote app on a local port,
// through one session with the Console's control port.
#include "apiclient/client.h"
#include "apiclient/inventory.h"
#include "cli/command.h"
#include "forward/console_checks.h"
#include "forward/run.h"
#include "kvlog/logger.h"
#include "osnet/socket.h"

namespace cli {

namespace {

struct Opts : Options {
  std::string listen;
  bool udp = false, reconnect = false;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&listen, "listen", "", "local listen address (default 127.0.0.1:<port>)");
    fs.boolVar(&udp, "udp", false, "forward UDP instead of TCP");
    fs.boolVar(&reconnect, "reconnect", false, "keep the local port open and reconnect when the session is lost");
  }
};

// The first word among the positional ones that names one of the
// command's flags ("-udp", "--listen=..."): meant as a flag, but flag
// parsing had stopped before it, so it would be dropped as a plain word.
std::string strayFlag(const Env& env, const std::vector<std::string>& words) {
  std::vector<flags::FlagDoc> defined = env.cmd->flagDocs(env);
  for (const std::string& w : words) {
    if (w.size() < 2 || w[0] != '-') continue;
    std::string flag = w.substr(0, w.find('='));
    std::string name = flag.substr(flag[1] == '-' ? 2 : 1);
    for (const flags::FlagDoc& d : defined) {
      if (d.name == name) return flag;
    }
  }
  return {};
}

void run(Env& env, Opts& o) {
  const std::vector<std::string>& pos = o.args;
  if (pos.empty()) usageError(env);
  if (std::string stray = strayFlag(env, pos); !stray.empty()) {
    errs::raisef("{} is not read as a flag where it stands: put the flags before the target, or all of them after "
                 "the port\n{}",
                 stray, env.cmd->usage);
  }
  std::string listen = o.listen;
  if (listen.empty()) {
    if (pos.size() < 2) errs::raise("a local port (or -listen) is required");
    listen = "127.0.0.1:" + pos[1];
  }

  const apiclient::Client& client = env.api();
  apiclient::InventoryAPI api(client);
  // Said once, before the token goes out in the first request.
  if (std::string w = forward::plainHTTPWarning(client.Base()); !w.empty()) env.err << w << "\n" << std::flush;
  forward::Config cfg;
  try {
    cfg.CAPEM = api.CA(env.ctx);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("fetch console CA", f.error()));
  }
  apiclient::Info info;
  try {
    info = api.Info(env.ctx);
  } catch (const errs::Failure& f) {
    errs::raise(errs::Wrap("fetch console info", f.error()));
  }
  std::string host = client.BaseHost();
  // Without a port the dial would fail with a resolver message that hides
  // where the fault lies.
  if (info.ControlPort.empty()) errs::raise(errs::Wrap("fetch console info", errs::New(forward::kNoControlPort)));
  cfg.ControlAddr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + info.ControlPort;
  cfg.ServerName = host;
  cfg.Token = client.Token();
  cfg.Target = pos[0];
  cfg.Listen = listen;
  cfg.UDP = o.udp;
  cfg.Reconnect = o.reconnect;
  cfg.Notices = &env.err;

  // The process's signal watch cancels env.ctx; this command's own
  // context ends with it and is released when Run returns.
  ctx::Context c = ctx::withCancel(env.ctx);
  struct Release {
    ctx::Context& c;
    ~Release() { c.cancel(); }
  } release{c};
  kvlog::Logger log(env.err, kvlog::Level::Info);
  osnet::raiseFileLimit();
  forward::Run(c, log, cfg, env.out);
}

}  // namespace

const Command& cmdPortForward() {
  static const Command c = command<Opts>(
      {.words = {"port-forward"},
       .args = Args::Leading,
       .usage = "usage: halvanectl port-forward <daemon/app> <local-port> (or -listen host:port)",
       .rows = {{"port-forward",
                 {"reach a remote app through a local port: port-forward <user/daemon/app> <port>",
                  "(-udp for UDP; or -listen host:port; -reconnect to ride out lost sessions; ctrl-c to stop)"}}},
       .complete = {{"1", "apps"}}},
      run);
  return c;
}

}  // namespace cli
