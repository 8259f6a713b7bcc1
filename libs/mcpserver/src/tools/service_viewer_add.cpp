// service_viewer_add: lets another Halvane account through the sign-in
// gate of an app.
#include <fmt/core.h>

#include <optional>

#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "publish.h"
#include "strs/strs.h"
#include "tool.h"
#include "views.h"

namespace mcpserver {

namespace {

// Adds a user to an app's viewer list and reads the list back. The target and user are checked and
// the topology is read before the change, so a request that fails there has altered nothing.
// Whether the app's gate is on decides only a warning, not whether the add goes ahead. The result
// carries viewerArgs, whose fields match the input of service_viewer_remove, so a caller can undo
// the change without rebuilding any arguments.
struct viewerArgs {
  std::string target, user;
  // True here although viewerRemoveIn starts at false: these arguments are handed out as a ready
  // undo, and with false the remove tool would only describe the removal.
  bool confirm = true;
  static auto jsonFields() {
    using F = jsonio::Fields<viewerArgs>;
    return std::make_tuple(F::req("target", &viewerArgs::target), F::req("user", &viewerArgs::user),
                           F::req("confirm", &viewerArgs::confirm));
  }
};

struct viewerAddIn {
  std::string target, user;
  static auto jsonFields() {
    using F = jsonio::Fields<viewerAddIn>;
    return std::make_tuple(
        F::req("target", &viewerAddIn::target, "the protected app, 'username/daemon/app' from service_list"),
        F::req("user", &viewerAddIn::user, "the Halvane username to allow, for example 'bob'"));
  }
};

struct viewerAddOut : Outcome {
  std::string target, user;
  // Unset and empty mean different things: unset is a list that could not be read, empty is one
  // that was read and holds nobody.
  std::optional<std::vector<std::string>> viewers;
  viewerArgs remove_args;
  static auto jsonFields() {
    using F = jsonio::Fields<viewerAddOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("target", &viewerAddOut::target), F::req("user", &viewerAddOut::user),
                        F::omit("viewers", &viewerAddOut::viewers,
                                "every account now allowed, besides the owner; absent only when the list could not be "
                                "read back after the change (a warning says so)"),
                        F::req("remove_args", &viewerAddOut::remove_args,
                               "pass verbatim to service_viewer_remove to undo this")),
        outcomeFields<viewerAddOut>());
  }
};

constexpr const char* kViewerAddText =
    "Lets another Halvane account open an app published with auth \"halvane\". The owner always has access and is "
    "never added; everyone else is refused at the edge until listed, and the check is made again on every request. "
    "user must be an existing username on this Console: this grants access, it neither creates nor invites an "
    "account. This is not sharing (a share also lets the other account build proxy ports to the app and re-publish "
    "it): a viewer may only open the website.";

viewerAddOut viewerAdd(const call& cl, const viewerAddIn& in) {
  // The returned value, not in.target, goes into the later calls, messages and undo arguments, so
  // they all name the same app.
  std::string target = requireTarget(cl, in.target);
  // Trimming comes before the empty check, so "  " is refused like "" and " bob " is added as
  // "bob". The code below relies on cl.fail not returning.
  std::string user(strs::trim(in.user));
  if (user.empty()) {
    cl.fail("no user was given, so there is nobody to allow.", "pass \"user\": an existing Halvane username, for example 'bob'");
  }
  apiclient::Topology topo = cl.console([&] { return apiclient::InventoryAPI(cl.api()).Topology(cl.ctx); });
  viewerAddOut out;
  const apiclient::App* a = findApp(topo, target);
  // A null a (target not found in the topology) and an Auth other than "halvane" take the same
  // path. The null test must stay first, since a->Auth is read only when it passes.
  if (!a || a->Auth != "halvane") {
    out.warnings.push_back(fmt::format(
        "{} does not currently require a Halvane sign-in, so this list changes nothing: anyone with the URL can "
        "already open it. Call service_export_add again with auth \"halvane\" to turn the gate on.",
        target));
  }
  cl.console([&] { apiclient::PublishingAPI(cl.api()).AddAppViewer(cl.ctx, target, user); });

  // The viewer is added from here on: a failed read-back is a warning, not
  // the call's failure, so the agent does not retry a change that was made.
  std::vector<apiclient::AppViewer> list;
  // A failure lands in err instead of leaving viewerAdd, which is why this read does not go
  // through cl.console as the other two calls do.
  if (errs::Error err = errs::capture([&] { list = apiclient::InventoryAPI(cl.api()).AppViewers(cl.ctx, target); })) {
    out.warnings.push_back(fmt::format(
        "{} was added, but the viewer list could not be read back to confirm it ({}). Call service_status with target "
        "\"{}\" to see who is allowed; do not add them again.",
        user, briefly(err), target));
  } else {
    // Needed even when list is empty: the loop then pushes nothing, and this alone makes viewers
    // present as an empty list. Without it, a push would go through an unset optional.
    out.viewers.emplace();
    for (const auto& v : list) out.viewers->push_back(v.Viewer);
  }
  out.target = target;
  out.user = user;
  // Filled by position, so the order must follow the members of viewerArgs. It takes the trimmed
  // user, so the undo names the same account that was added.
  out.remove_args = viewerArgs{target, user, true};
  out.summary = fmt::format("{} may now open {} after signing in to Halvane.", user, target);
  out.next_steps = {"They open the app's normal URL and are sent to the Halvane sign-in page first.",
                    "To undo this, pass remove_args verbatim to service_viewer_remove."};
  return out;
}

}  // namespace

const toolSpec& serviceViewerAddTool() {
  // Built once, on the first call; being static, it outlives the function, so the returned
  // reference stays valid.
  static const toolSpec t = bindTool<viewerAddIn, viewerAddOut>({.name = "service_viewer_add",
                                                                 .title = "Let an account open a protected app",
                                                                 .hints = hint::idempotent,
                                                                 .scope = "services:manage",
                                                                 .text = kViewerAddText},
                                                                viewerAdd);
  return t;
}

}  // namespace mcpserver
