// service_export_remove: unpublishes a Console-managed export, behind the
// confirm interlock.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// confirm starts out false, so a value that was not filled in leads to the refusal and not to a
// removal.
struct exportRemoveIn {
  std::string daemon, app;
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<exportRemoveIn>;
    return std::make_tuple(
        F::req("daemon", &exportRemoveIn::daemon, "host the export belongs to, fully qualified 'username/daemon'"),
        F::req("app", &exportRemoveIn::app, "app name of the export, as shown by service_list"),
        F::req("confirm", &exportRemoveIn::confirm,
               "must be true; false returns what would be removed without removing it"));
  }
};

constexpr const char* kExportRemoveText =
    "Removes a Console-managed export: the app stops being reachable on the mesh and its public URL stops resolving "
    "immediately. The container on the machine is untouched. Pass the remove_args of a service_list kind \"exports\" "
    "item verbatim; confirm must be true.";

// Checks the arguments, passes the confirm gate and only then calls the Console. The order matters
// because the removal takes effect at once.
simpleOut exportRemove(const call& cl, const exportRemoveIn& in) {
  // Trimmed first, so that a blank string is rejected just like an empty one.
  std::string daemon(strs::trim(in.daemon)), app(strs::trim(in.app));
  if (daemon.empty() || app.empty()) {
    cl.fail("both daemon and app are required.",
            "call service_list with kind \"exports\" and pass an item's remove_args object verbatim");
  }
  // One label serves the refusal text, the removed field and the summary, so what the caller is
  // asked to confirm reads the same as what is later reported. For alice/vm1 and web it is "export
  // alice/vm1/web".
  std::string label = fmt::format("export {}/{}", daemon, app);
  // Must stay ahead of RemoveExport: with confirm false the code relies on this call not
  // returning, as there is no other test of the flag.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was removed. This would unpublish {}, including its public "
                          "URL if it has one.",
                          label));
  cl.console([&] { apiclient::PublishingAPI(cl.api()).RemoveExport(cl.ctx, daemon, app); });
  // Filled in only after the removal call, so the reply does not claim a removal that has not been
  // requested yet.
  simpleOut out;
  out.removed = label;
  out.summary = "Removed " + label + ". The container on the machine is untouched.";
  out.next_steps = {"Call service_list with kind \"exports\" to confirm it is gone.",
                    "To publish it again, call service_export_add with the same daemon, container and port."};
  return out;
}

}  // namespace

const toolSpec& serviceExportRemoveTool() {
  // Marked destructive as well as idempotent: an app goes away, but asking again for the same
  // daemon and app aims at the same end state.
  static const toolSpec t = bindTool<exportRemoveIn, simpleOut>({.name = "service_export_remove",
                                                                 .title = "Unpublish an app",
                                                                 .hints = hint::destructive | hint::idempotent,
                                                                 .scope = "services:manage",
                                                                 .text = kExportRemoveText},
                                                                exportRemove);
  return t;
}

}  // namespace mcpserver
