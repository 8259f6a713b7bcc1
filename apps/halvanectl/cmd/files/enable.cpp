// files enable: shares a folder a host already declares, at most at the
// host's ceiling.
#include <fmt/core.h>

#include "apiclient/folders.h"
#include "cli/answer.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/files/texts.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Turns on sharing for one folder that a host already declares, optionally with a new mode. run
// validates the handle and the mode locally, sends the request, and builds its message from the
// folder the Console returns rather than from what was typed. Success here means that the Console
// accepted the change, which an offline host has yet to pick up.
struct Opts : Options {
  std::string user, mode;
  void bind(flags::FlagSet& fs) {
    fs.stringVar(&user, "user", "", HV_FILES_USER_HELP);
    fs.stringVar(&mode, "mode", "", "\"ro\" or \"rw\"; empty keeps the current mode. Never above the host's ceiling");
  }
};

void run(Env& env, Opts& o) {
  // A handle of blanks is no handle: it would name no folder, or the
  // listing itself once it reaches the path of a disable.
  std::string handle = o.args.size() == 1 ? std::string(strs::trim(o.args[0])) : "";
  if (handle.empty()) {
    // The usage goes to the error stream ahead of the raised error, so normal output stays empty
    // when the call is malformed.
    env.err << fmt::format(fmt::runtime(env.cmd->help), prog());
    errs::raise("files enable needs exactly one folder handle");
  }
  // An empty mode passes and is sent as it is, which keeps the current one. The value is not
  // trimmed, so "ro " with a trailing blank is refused.
  if (!o.mode.empty() && o.mode != "ro" && o.mode != "rw")
    errs::raisef("invalid -mode {} (ro | rw)", strs::quote(o.mode));
  apiclient::FileFolder f = apiclient::FoldersAPI(env.api()).EnableFileFolder(env.ctx, o.user, handle, o.mode);
  // These three fields make up the confirmation line, so they are checked before it is formatted;
  // otherwise it could read "shared  () as ".
  requireAnswer({{"handle", !f.Handle.empty()}, {"target", !f.Target.empty()}, {"mode", !f.Mode.empty()}});
  // f.Mode is the mode in the answer, so the line also tells the user what applies when -mode was
  // left out.
  std::string text = fmt::format("shared {} ({}) as {}\n", f.Handle, f.Target, f.Mode);
  // Adds a second line without failing, since the setting was accepted and only the host is out of
  // reach.
  if (!f.Online) text += fmt::format("{} is offline; it will pick this up when it reconnects.\n", f.Daemon);
  writeOut(env.out, text);
}

}  // namespace

const Command& cmdFilesEnable() {
  static const Command c =
      command<Opts>({.words = {"files", "enable"},
                     .style = flags::Style::Tolerant,
                     .permanent = true,
                     .help = "usage: {0} files enable <handle> [-mode ro|rw] [-user <username>]\n"
                             "\n"
                             "Share a Folder a host already declares.\n"
                             "\n"
                             "It cannot create a Folder, add a directory or turn the files role on: a\n"
                             "missing Folder means editing that host's halvaned configuration and\n"
                             "restarting it. Nor can it widen: -mode rw on a folder the host declares\n"
                             "\"ro\" is refused here, and again by the host.\n"
                             "\n"
                             "<handle> is the HANDLE column of `{0} files folders`; pass it back exactly\n"
                             "as listed.\n"
                             "\n" HV_FILES_USER_PARAGRAPH,
                     .rows = {{"files enable", {"share a declared folder (-mode ro|rw)"}}}},
                    run);
  return c;
}

}  // namespace cli
