#include "cli/run.h"

#include <fmt/core.h>

#include <ostream>
#include <string_view>

#include "apiclient/client.h"
#include "cli/output.h"
#include "cli/settings.h"
#include "cli/usage.h"
#include "cli/version.h"
#include "cmd/commands.h"
#include "strs/strs.h"

namespace cli {

namespace {

std::string& progStorage() {
  static std::string p = "halvanectl";
  return p;
}

struct Sub {
  const char* word;
  Handler handler;
};

// A command with sub-commands: the missing and unknown sub-command
// messages come from the family.
struct Family {
  const char* missing;
  std::vector<Sub> subs;
};

struct Entry {
  const char* word;
  Handler handler = nullptr;      // takes the rest after the word
  const Family* family = nullptr;  // or dispatches on the next word
};

const Family kUser{"user needs a subcommand: add | list | email | rm",
                   {{"add", cmdUserAdd}, {"list", cmdUserList}, {"email", cmdUserEmail}, {"rm", cmdUserRm}}};
const Family kShare{"share needs a subcommand: add | rm | list",
                    {{"add", cmdShare}, {"rm", cmdShare}, {"list", cmdShareList}}};
const Family kViewer{"viewer needs a subcommand: add | rm | list",
                     {{"add", cmdViewer}, {"rm", cmdViewer}, {"list", cmdViewerList}}};
const Family kExport{"export needs a subcommand: add | rm | list",
                     {{"add", cmdExportAddTo}, {"rm", cmdExportRm}, {"list", cmdExportList}}};
const Family kTakedown{"takedown needs a subcommand: add | rm | list",
                       {{"add", cmdTakedownAdd}, {"rm", cmdTakedownRm}, {"list", cmdTakedownList}}};
const Family kGateway{"gateway needs a subcommand: add | rm | list",
                      {{"add", cmdGatewayAdd},
                       {"rm", cmdGatewayRm},
                       {"list", cmdGatewayList},
                       {"web", cmdGatewayWeb},
                       {"proxy", cmdGatewayProxy},
                       {"default-site", cmdGatewayDefaultSite}}};
const Family kProxyPort{"proxy-port needs a subcommand: add | rm", {{"add", cmdProxyPortAdd}, {"rm", cmdProxyPortRm}}};
const Family kFiles{"files needs a subcommand: folders | enable | disable",
                    {{"folders", notBuilt}, {"enable", notBuilt}, {"disable", notBuilt}}};
const Family kDomain{"domain needs a subcommand: add | verify | records | bind | unbind | hosts | front | "
                     "bot-protection | rm | list",
                     {{"add", notBuilt},
                      {"verify", notBuilt},
                      {"records", notBuilt},
                      {"list", notBuilt},
                      {"bind", notBuilt},
                      {"unbind", notBuilt},
                      {"hosts", notBuilt},
                      {"bindings", notBuilt},
                      {"front", notBuilt},
                      {"bot-protection", notBuilt},
                      {"rm", notBuilt}}};
const Family kUptime{"uptime needs a subcommand: list | outages | create | update | rm | pause | resume",
                     {{"list", notBuilt},
                      {"outages", notBuilt},
                      {"create", notBuilt},
                      {"update", notBuilt},
                      {"rm", notBuilt},
                      {"pause", notBuilt},
                      {"resume", notBuilt}}};
const Family kSignalsSource{"signals source needs a subcommand: add | rm", {{"add", notBuilt}, {"rm", notBuilt}}};
void signalsSource(Invocation& inv);
const Family kSignals{"signals needs a subcommand: list | show | send | resolve | update | rm | sources | source",
                      {{"list", notBuilt},
                       {"show", notBuilt},
                       {"send", notBuilt},
                       {"resolve", notBuilt},
                       {"update", notBuilt},
                       {"rm", notBuilt},
                       {"sources", notBuilt},
                       {"source", signalsSource}}};

// The two commands that answer every malformed form with their usage line.
void tokenCmd(Invocation& inv) {
  if (inv.args.empty() || inv.args[0] != "new") errs::raise("usage: halvanectl token new -user <u> -daemon <d> [-ttl 1h]");
  inv.words.push_back("new");
  inv.args.erase(inv.args.begin());
  cmdTokenNew(inv);
}

void daemonCmd(Invocation& inv) {
  if (inv.args.size() < 2 || inv.args[0] != "rm") errs::raise("usage: halvanectl daemon rm <user/daemon>");
  inv.words.push_back("rm");
  inv.args.erase(inv.args.begin());
  cmdDaemonRm(inv);
}

const Entry kAccount[] = {
    {"status", cmdStatus},
    {"daemons", cmdDaemons},
    {"daemon", daemonCmd},
    {"apps", cmdApps},
    {"user", nullptr, &kUser},
    {"token", tokenCmd},
    {"proxy-ports", cmdProxyPorts},
    {"proxy-port", nullptr, &kProxyPort},
    {"gateway", nullptr, &kGateway},
    {"containers", cmdContainers},
    {"export", nullptr, &kExport},
    {"viewer", nullptr, &kViewer},
    {"share", nullptr, &kShare},
    {"takedown", nullptr, &kTakedown},
    {"reports", cmdReports},
    {"audit", cmdAudit},
    {"usage", cmdUsage},
    {"update", cmdUpdate},
    {"files", nullptr, &kFiles},
    {"domain", nullptr, &kDomain},
    {"uptime", nullptr, &kUptime},
    {"signals", nullptr, &kSignals},
    {"port-forward", cmdPortForward},
    {"view", notBuilt},
};

const Entry kLocal[] = {
    {"login", cmdLogin}, {"logout", cmdLogout}, {"config", cmdConfig},
    {"setup", notBuilt}, {"mcp", cmdMCP},     {"self-update", notBuilt},
};

// Runs a family's sub-command: the next word picks it, and the handler gets
// what follows.
void dispatchFamily(const Family& f, Invocation& inv) {
  std::string name = strs::join(inv.words, " ");
  if (inv.args.empty()) errs::raise(f.missing);
  const std::string word = inv.args[0];
  for (const Sub& s : f.subs) {
    if (word == s.word) {
      inv.words.push_back(word);
      inv.args.erase(inv.args.begin());
      s.handler(inv);
      return;
    }
  }
  errs::raisef("unknown {} subcommand {}", name, strs::quote(word));
}

void signalsSource(Invocation& inv) { dispatchFamily(kSignalsSource, inv); }

void runEntry(const Entry& e, Invocation& inv) {
  if (e.family) {
    dispatchFamily(*e.family, inv);
  } else {
    e.handler(inv);
  }
}

}  // namespace

const std::string& prog() { return progStorage(); }

void setProg(const std::string& argv0) {
  std::string b = argv0;
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  if (size_t k = b.rfind('/'); k != std::string::npos) b = b.substr(k + 1);
  progStorage() = b.empty() ? "halvanectl" : b;
}

std::shared_ptr<const apiclient::Client> newClient() {
  ConsoleChoice console = resolveConsole("");
  std::string token = resolveToken();
  if (token.empty()) {
    errs::raisef("no token: run `{} login`, or set HALVANE_TOKEN (or CONSOLE_TOKEN)", prog());
  }
  return std::make_shared<const apiclient::Client>(apiclient::New(console.addr, token));
}

errs::Error run(const ctx::Context& c, const std::vector<std::string>& args, Streams io) {
  return errs::capture([&] {
    if (args.empty() || args[0] == "-h" || args[0] == "help" || args[0] == "--help") {
      writeOut(io.out, usageText());
      return;
    }
    const std::string& word = args[0];
    if (word == "version") {
      writeOut(io.out, fmt::format("halvanectl {}\n", version()));
      return;
    }
    Invocation inv{c, nullptr, {word}, std::vector<std::string>(args.begin() + 1, args.end()), io};
    for (const Entry& e : kLocal) {
      if (word == e.word) return runEntry(e, inv);
    }
    // Every other command needs the Console, so a missing token is reported
    // before anything else, even for a word nobody knows.
    inv.client = newClient();
    for (const Entry& e : kAccount) {
      if (word == e.word) return runEntry(e, inv);
    }
    errs::raisef("unknown command {} (see halvanectl help)", strs::quote(word));
  });
}

}  // namespace cli
