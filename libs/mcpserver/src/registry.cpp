// The tool registry, in the order of the tool table. Each tool lives in its
// own file under tools/ and is added here with one line.
#include "mcpserver/registry.h"

// X(toolFn): every tool of this build, in table order.
#define HV_TOOLS(X)              \
  X(hostEnrollTool)              \
  X(hostListTool)                \
  X(hostRemoveTool)              \
  X(hostReverseProxyEnableTool)  \
  X(hostReverseProxyDisableTool) \
  X(webDefaultSiteGetTool)       \
  X(webDefaultSiteSetTool)       \
  X(serviceListTool)             \
  X(serviceStatusTool)           \
  X(serviceExportAddTool)        \
  X(serviceExportRemoveTool)     \
  X(serviceReverseProxyAddTool)  \
  X(serviceGatewayAddTool)       \
  X(serviceGatewayRemoveTool)    \
  X(serviceProxyPortAddTool)     \
  X(serviceProxyPortRemoveTool)  \
  X(serviceViewerAddTool)        \
  X(serviceViewerRemoveTool)     \
  X(domainListTool)              \
  X(domainAddTool)               \
  X(domainVerifyTool)            \
  X(domainBindTool)              \
  X(domainFrontTool)             \
  X(domainUnbindTool)            \
  X(domainRemoveTool)            \
  X(watchdogCreateTool)          \
  X(watchdogListTool)            \
  X(watchdogUpdateTool)          \
  X(watchdogPauseTool)           \
  X(watchdogResumeTool)          \
  X(watchdogDeleteTool)          \
  X(watchdogTroubleshootTool)    \
  X(uptimeCreateTool)            \
  X(uptimeListTool)              \
  X(uptimeUpdateTool)            \
  X(uptimePauseTool)             \
  X(uptimeResumeTool)            \
  X(uptimeDeleteTool)            \
  X(uptimeStatusTool)            \
  X(uptimeOutagesTool)           \
  X(signalSendTool)              \
  X(signalListTool)              \
  X(signalStatusTool)            \
  X(signalResolveTool)           \
  X(signalUpdateTool)            \
  X(signalDeleteTool)            \
  X(signalSourceCreateTool)      \
  X(signalSourceListTool)        \
  X(signalSourceDeleteTool)      \
  X(filesFolderListTool)         \
  X(filesFolderEnableTool)       \
  X(filesFolderDisableTool)

namespace mcpserver {

// Each name in the table becomes a declaration of a function that returns a toolSpec by reference,
// so a tool needs no header of its own. A listed name without a definition fails at link time.
#define HV_DECLARE(fn) const toolSpec& fn();
HV_TOOLS(HV_DECLARE)
#undef HV_DECLARE

const std::vector<const toolSpec*>& toolRegistry() {
#define HV_ADDRESS(fn) &fn(),
  // The second expansion calls each function and stores the address of the spec it refers to, with
  // the trailing comma allowed in a braced list. The registry holds bare pointers and owns
  // nothing, so each spec must live as long as the program, typically as a static inside its
  // function. The calls happen once, on the first use of the registry.
  static const std::vector<const toolSpec*> tools = {HV_TOOLS(HV_ADDRESS)};
#undef HV_ADDRESS
  return tools;
}

// Scans the registry in table order and compares the full name exactly, case included. If two
// specs shared a name, the earlier one would win.
const toolSpec* findTool(std::string_view name) {
  for (const toolSpec* t : toolRegistry()) {
    if (name == t->name) return t;
  }
  // An unknown name is not an error here, so callers must check for null before using the result.
  return nullptr;
}

}  // namespace mcpserver
