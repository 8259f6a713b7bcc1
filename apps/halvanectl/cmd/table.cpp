// The command table. Commands are listed in the order of the usage text;
// each lives in its own file under cmd/<noun>/ and is added here with one
// line. Groups hold the messages of a command word that needs a
// sub-command.
#include "cli/registry.h"

// X(cmdFn): every command descriptor, in usage-text order.
#define HV_COMMANDS(X)       \
  X(cmdSetup)                \
  X(cmdStatus)               \
  X(cmdUserAdd)              \
  X(cmdUserList)             \
  X(cmdUserEmail)            \
  X(cmdUserRm)               \
  X(cmdTokenNew)             \
  X(cmdDaemons)              \
  X(cmdDaemonRm)             \
  X(cmdApps)                 \
  X(cmdProxyPorts)           \
  X(cmdProxyPortAdd)         \
  X(cmdProxyPortRm)          \
  X(cmdGatewayAdd)           \
  X(cmdGatewayRm)            \
  X(cmdGatewayList)          \
  X(cmdGatewayWeb)           \
  X(cmdGatewayWebSwitch)     \
  X(cmdGatewayProxy)         \
  X(cmdGatewayProxySwitch)   \
  X(cmdGatewayDefaultSite)   \
  X(cmdGatewayDefaultSiteSet) \
  X(cmdDomainAdd)            \
  X(cmdDomainVerify)         \
  X(cmdDomainBind)           \
  X(cmdDomainUnbind)         \
  X(cmdDomainHosts)          \
  X(cmdDomainFront)          \
  X(cmdDomainBotProtection)  \
  X(cmdDomainRecords)        \
  X(cmdDomainRm)             \
  X(cmdDomainList)           \
  X(cmdUptimeList)           \
  X(cmdUptimeOutages)        \
  X(cmdUptimeCreate)         \
  X(cmdUptimeUpdate)         \
  X(cmdUptimeRm)             \
  X(cmdUptimePause)          \
  X(cmdUptimeResume)         \
  X(cmdSignalsList)          \
  X(cmdSignalsShow)          \
  X(cmdSignalsSend)          \
  X(cmdSignalsResolve)       \
  X(cmdSignalsUpdate)        \
  X(cmdSignalsRm)            \
  X(cmdSignalsSources)       \
  X(cmdSignalsSourceAdd)     \
  X(cmdSignalsSourceRm)      \
  X(cmdFilesFolders)         \
  X(cmdFilesEnable)          \
  X(cmdFilesDisable)         \
  X(cmdContainers)           \
  X(cmdExportAdd)            \
  X(cmdExportRm)             \
  X(cmdExportList)           \
  X(cmdViewer)               \
  X(cmdViewerList)           \
  X(cmdShare)                \
  X(cmdShareList)            \
  X(cmdTakedownAdd)          \
  X(cmdTakedownRm)           \
  X(cmdTakedownList)         \
  X(cmdReports)              \
  X(cmdUpdateStatus)         \
  X(cmdUpdateSet)            \
  X(cmdUpdateSwitch)         \
  X(cmdUpdatePin)            \
  X(cmdUpdateAuto)           \
  X(cmdUpdateApply)          \
  X(cmdAudit)                \
  X(cmdPortForward)          \
  X(cmdUsage)                \
  X(cmdView)                 \
  X(cmdMCP)                  \
  X(cmdLogin)                \
  X(cmdLogout)               \
  X(cmdConfig)               \
  X(cmdSelfUpdate)           \
  X(cmdVersion)              \
  X(cmdCompletion)           \
  X(cmdComplete)             \
  X(cmdManPage)

namespace cli {

// Expands the one command list twice: first into a declaration of each command function, then into
// the addresses of the descriptors those functions return. Since both come from HV_COMMANDS, a
// command cannot be declared here and left out of the table. The group messages form a second
// table, written by hand and not derived from that list. Both tables are built on first use and
// handed out by const reference.
#define HV_DECLARE(fn) const Command& fn();
// The declarations let this file call functions defined in other source files without a header for
// each command. A listed name that has no definition therefore fails at link time, not here.
HV_COMMANDS(HV_DECLARE)
#undef HV_DECLARE

const std::vector<const Command*>& commandTable() {
// The macro ends in a comma, so the expansion is a ready list of elements; the comma after the
// last one is allowed in a braced initializer.
#define HV_ADDRESS(fn) &fn(),
  // Building the table calls every listed function once. It keeps pointers, not copies, so each
  // function has to return an object that outlives the call, which is why the descriptors are
  // function-local statics. A descriptor returned from a temporary would leave a dangling pointer
  // here. The elements keep the order of the list.
  static const std::vector<const Command*> table = {HV_COMMANDS(HV_ADDRESS)};
#undef HV_ADDRESS
  return table;
}

// An entry pairs the words of a group with what to say about it. Most carry a message listing the
// sub-commands; token and daemon have a null message and a full usage line in the third field, so
// code that reads the message must allow for null. A group can be nested: {"signals", "source"}
// has its own entry beside {"signals"}. Adding a sub-command to HV_COMMANDS does not change these
// texts, so they have to be edited by hand.
const std::vector<Group>& groupTable() {
  static const std::vector<Group> groups = {
      {{"user"}, "user needs a subcommand: add | list | email | rm"},
      {{"token"}, nullptr, "usage: halvanectl token new -user <u> -daemon <d> [-ttl 1h]"},
      {{"daemon"}, nullptr, "usage: halvanectl daemon rm <user/daemon>"},
      {{"proxy-port"}, "proxy-port needs a subcommand: add | rm"},
      // The message names only the publishing sub-commands.
      {{"gateway"}, "gateway needs a subcommand: add | rm | list"},
      {{"domain"},
       "domain needs a subcommand: add | verify | records | bind | unbind | hosts | front | bot-protection | rm | list"},
      {{"uptime"}, "uptime needs a subcommand: list | outages | create | update | rm | pause | resume"},
      {{"signals"}, "signals needs a subcommand: list | show | send | resolve | update | rm | sources | source"},
      {{"signals", "source"}, "signals source needs a subcommand: add | rm"},
      {{"files"}, "files needs a subcommand: folders | enable | disable"},
      {{"export"}, "export needs a subcommand: add | rm | list"},
      {{"viewer"}, "viewer needs a subcommand: add | rm | list"},
      {{"share"}, "share needs a subcommand: add | rm | list"},
      {{"takedown"}, "takedown needs a subcommand: add | rm | list"},
      {{"update"}, "update needs a subcommand: status | set | on | off | pin | auto | apply"},
  };
  return groups;
}

}  // namespace cli
