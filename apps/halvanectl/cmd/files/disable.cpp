// files disable: stops sharing a folder; the host keeps declaring it.
#include <fmt/core.h>

#include "apiclient/folders.h"
#include "cli/command.h"
#include "cli/output.h"
#include "cmd/files/texts.h"
#include "strs/strs.h"

namespace cli {

namespace {

// Stops sharing one folder, named by its handle, and confirms it. run accepts exactly one
// positional word, trims it, and refuses before any request when nothing usable is left; -user is
// passed along as given.
struct Opts : Options {
  std::string user;
  void bind(flags::FlagSet& fs) { fs.stringVar(&user, "user", "", HV_FILES_USER_HELP); }
};

void run(Env& env, Opts& o) {
  // No words, several words and a single blank word all end as an empty handle, so one test below
  // covers the three cases.
  std::string handle = o.args.size() == 1 ? std::string(strs::trim(o.args[0])) : "";
  if (handle.empty()) {
    // The help is a format string known only at run time, hence fmt::runtime; its {0} becomes the
    // program name.
    env.err << fmt::format(fmt::runtime(env.cmd->help), prog());
    errs::raise("files disable needs exactly one folder handle");
  }
  apiclient::FoldersAPI(env.api()).DisableFileFolder(env.ctx, o.user, handle);
  writeOut(env.out, fmt::format("stopped sharing {}\n", handle));
}

}  // namespace

const Command& cmdFilesDisable() {
  static const Command c =
      command<Opts>({.words = {"files", "disable"},
                     .style = flags::Style::Tolerant,
                     .permanent = true,
                     .help = "usage: {0} files disable <handle> [-user <username>]\n"
                             "\n"
                             "Stops sharing a Folder. The host keeps declaring it and the Console keeps its\n"
                             "settings, so enabling it again restores them.\n"
                             "\n" HV_FILES_USER_PARAGRAPH,
                     .rows = {{"files disable", {"stop sharing a folder"}}}},
                    run);
  return c;
}

}  // namespace cli
