// signal_source_delete: revokes a reporting URL, behind the confirm
// interlock; the signals it reported stay.
#include <fmt/core.h>

#include "signal_views.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Revokes a reporting URL by name once the caller has confirmed it. sourceDelete checks the name,
// passes through confirmGate, and only then asks the Console to delete the source. One phrase
// naming the source is built up front and reused in the gate's message, the removed field and the
// summary, so all three agree.
struct sourceDeleteIn {
  std::string name;
  // Starts as false, so the revocation needs an explicit true.
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<sourceDeleteIn>;
    return std::make_tuple(F::req("name", &sourceDeleteIn::name, "the source's name, from signal_source_list"),
                           F::req("confirm", &sourceDeleteIn::confirm,
                                  "must be true; false returns what would be revoked without revoking it"));
  }
};

constexpr const char* kSourceDeleteText =
    "Revokes a signal reporting URL: it stops working at once and answers 404. You must pass confirm: true. It "
    "deletes the credential, not the history: the signals the source reported are kept. Revoking and then calling "
    "signal_source_create is the rotation; a machine still posting to a revoked URL silently stops being heard.";

simpleOut sourceDelete(const call& cl, const sourceDeleteIn& in) {
  std::string name(strs::trim(in.name));
  // Tested before the gate, so a missing name is reported as such even when confirm is false.
  if (name.empty()) cl.fail("name is required.", "pass the source's name; call signal_source_list to see them");
  std::string phrase = fmt::format("signal source {}", strs::quote(name));
  // Must stay ahead of the delete call, which relies on the gate not returning when confirm is
  // false. The first text says what would be lost, the second how to go ahead.
  confirmGate(cl, in.confirm,
              fmt::format("confirm was false, so nothing was revoked. This would revoke {}: its reporting URL would "
                          "start answering 404 and anything still posting to it would stop being heard.",
                          phrase),
              fmt::format("call again with confirm: true. Signals {} already reported are kept either way",
                          strs::quote(name)));
  // The source is addressed by name with no lookup beforehand, so the answer to confirm: false
  // does not show whether a source of that name exists.
  cl.console([&] { apiclient::SignalsAPI(cl.api()).DeleteSignalSource(cl.ctx, name); });
  simpleOut out;
  out.removed = phrase;
  out.summary = "Revoked " + phrase + ". Its reporting URL now answers 404.";
  out.next_steps = {
      fmt::format("Signals {} already reported are kept; they just stop naming a source.", strs::quote(name)),
      "If this was a rotation, call signal_source_create and install the new URL on the machine.",
  };
  return out;
}

}  // namespace

const toolSpec& signalSourceDeleteTool() {
  // The two hints are flags joined with a bitwise or: the call destroys a credential, yet
  // repeating it leaves the same end state.
  static const toolSpec t = bindTool<sourceDeleteIn, simpleOut>({.name = "signal_source_delete",
                                                                 .title = "Revoke a signal reporting URL",
                                                                 .hints = hint::destructive | hint::idempotent,
                                                                 .scope = "signals:sources",
                                                                 .text = kSourceDeleteText},
                                                                sourceDelete);
  return t;
}

}  // namespace mcpserver
