// Every command handler. Families live in cmd/<noun>/<verb>.cpp.
#pragma once

#include <iosfwd>

#include "cli/command.h"

namespace apiclient {
struct WebDefaultSite;
struct Export;
}  // namespace apiclient

namespace cli {

// Commands that run without a token.
void cmdLogin(Invocation& inv);
void cmdLogout(Invocation& inv);
void cmdConfig(Invocation& inv);
void cmdMCP(Invocation& inv);

// Listings.
void cmdStatus(Invocation& inv);
void cmdDaemons(Invocation& inv);
void cmdApps(Invocation& inv);
void cmdProxyPorts(Invocation& inv);
void cmdContainers(Invocation& inv);
void cmdGatewayList(Invocation& inv);
void cmdGatewayWeb(Invocation& inv);
void cmdGatewayProxy(Invocation& inv);
void cmdGatewayDefaultSite(Invocation& inv);
void cmdExportList(Invocation& inv);
void cmdViewerList(Invocation& inv);
void cmdShareList(Invocation& inv);
void cmdTakedownList(Invocation& inv);
void cmdReports(Invocation& inv);
void cmdAudit(Invocation& inv);
void cmdUsage(Invocation& inv);

// The changing forms of the gateway listings.
void cmdGatewayWebSwitch(Invocation& inv);
void cmdGatewayProxySwitch(Invocation& inv);
void cmdGatewayDefaultSiteSet(Invocation& inv);

// Account changes: one request each and a confirmation line.
void cmdProxyPortAdd(Invocation& inv);
void cmdProxyPortRm(Invocation& inv);
void cmdGatewayAdd(Invocation& inv);
void cmdGatewayRm(Invocation& inv);
void cmdExportAddTo(Invocation& inv);
void cmdExportRm(Invocation& inv);
// viewer and share add | rm: the sub-command word is the last of inv.words.
void cmdViewer(Invocation& inv);
void cmdShare(Invocation& inv);
void cmdTakedownAdd(Invocation& inv);
void cmdTakedownRm(Invocation& inv);
void cmdTokenNew(Invocation& inv);
void cmdUserAdd(Invocation& inv);
void cmdUserList(Invocation& inv);
void cmdUserEmail(Invocation& inv);
void cmdUserRm(Invocation& inv);
// inv.args[0] is the host (checked by the dispatcher).
void cmdDaemonRm(Invocation& inv);

// Fleet updates: cmdUpdate dispatches the words after "update".
void cmdUpdate(Invocation& inv);
void cmdUpdateStatus(Invocation& inv);

// Forwarding a remote app to a local port until ctrl-c.
void cmdPortForward(Invocation& inv);

// Shared by a listing and the command that changes what it lists.
void printDefaultSite(std::ostream& out, const apiclient::WebDefaultSite& s);
std::string exportBackend(const apiclient::Export& e);

// A command whose handler has not landed in this build: it fails plainly
// instead of pretending to work.
void notBuilt(Invocation& inv);

}  // namespace cli
