// service_viewer_remove: revokes one account's way through the sign-in
// gate of an app. Unlike the other removals, confirm false is an answer,
// not a failure.
#include <fmt/core.h>

#include "apiclient/publishing.h"
#include "strs/strs.h"
#include "tool.h"

namespace mcpserver {

namespace {

// Takes a user off an app's viewer list or, with confirm false, only says what that would do. Both
// paths run the same target and user checks first, so a bad request fails whether or not it is
// confirmed. The result is worded as done only after the Console call has returned.
struct viewerRemoveIn {
  std::string target, user;
  // Starts at false, so an input whose confirm was never set falls on the side that changes
  // nothing.
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<viewerRemoveIn>;
    return std::make_tuple(
        F::req("target", &viewerRemoveIn::target, "the protected app, 'username/daemon/app'"),
        F::req("user", &viewerRemoveIn::user, "the Halvane username to revoke"),
        F::req("confirm", &viewerRemoveIn::confirm,
               "must be true; false returns who would be removed without removing them"));
  }
};

constexpr const char* kViewerRemoveText =
    "Revokes one account's access to an app published with auth \"halvane\". It takes effect on that person's next "
    "request, since the Console checks the list again on every request. The owner cannot be removed. confirm must be "
    "true.";

simpleOut viewerRemove(const call& cl, const viewerRemoveIn& in) {
  std::string target = requireTarget(cl, in.target);
  std::string user(strs::trim(in.user));
  if (user.empty()) {
    cl.fail("no user was given, so there is nobody to revoke.",
            "pass \"user\": the Halvane username to remove, as shown by service_status");
  }
  simpleOut out;
  // Returns a normal result and leaves out.removed untouched, since nothing was removed. It has to
  // stay ahead of the Console call, which does not look at confirm itself.
  if (!in.confirm) {
    out.summary = fmt::format("Not removed: confirm was false. This would stop {} opening {}.", user, target);
    out.next_steps = {"Call again with confirm: true to remove them."};
    return out;
  }
  // The user is sent without first looking them up in the viewer list, so how an unlisted name is
  // answered is left to the Console.
  cl.console([&] { apiclient::PublishingAPI(cl.api()).RemoveAppViewer(cl.ctx, target, user); });
  // For user "bob" and target "alice/d1/web" this reads "viewer bob of alice/d1/web".
  out.removed = fmt::format("viewer {} of {}", user, target);
  out.summary = fmt::format("{} can no longer open {}.", user, target);
  out.next_steps = {
      "It applies to their next request; any page they already have open stops working as soon as they click.",
      "Call service_status with target \"" + target + "\" to see who is still allowed."};
  return out;
}

}  // namespace

const toolSpec& serviceViewerRemoveTool() {
  static const toolSpec t =
      bindTool<viewerRemoveIn, simpleOut>({.name = "service_viewer_remove",
                                           .title = "Revoke an account's access to a protected app",
                                           .hints = hint::destructive | hint::idempotent,
                                           .scope = "services:manage",
                                           .text = kViewerRemoveText},
                                          viewerRemove);
  return t;
}

}  // namespace mcpserver
