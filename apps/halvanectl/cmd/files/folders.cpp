// files folders: the folders the account's hosts declare, and whether the
// Console shares each.
#include "apiclient/folders.h"

#include "cli/command.h"
#include "cli/output.h"
#include "cli/table.h"
#include "cmd/files/texts.h"
#include "strs/bytes.h"

namespace cli {

namespace {

// Lists the declared folders as JSON or as a table, with two columns worked out here from several
// flags. folderShared answers whether a folder is shared, and folderState tells what its host
// reports. Both are chains of tests in which the first match wins, so the order of the lines
// carries the meaning.
struct Opts : Options {
  std::string user;
  void bind(flags::FlagSet& fs) { fs.stringVar(&user, "user", "", HV_FILES_USER_HELP); }
};

// Why a folder is or is not reachable, in one word.
std::string folderShared(const apiclient::FileFolder& f) {
  // Shareable settles the matter. The tests after it only look for the reason why a folder is not
  // shared.
  if (f.Shareable) return "yes";
  if (!f.Enabled) return "no";
  // From here on the folder is enabled but not shareable. A pending reconfirmation is named first,
  // because it is the case that the user can clear with files enable.
  if (f.NeedsReconfirm) return "reconfirm";
  if (f.Advertised) return "no";
  // Left over are enabled folders that no host advertises: the Console still has the setting, but
  // the declaration is gone.
  return "orphaned";
}

std::string folderState(const apiclient::FileFolder& f) {
  // Tested first, because a stored state or error says little about a folder that its host no
  // longer declares.
  if (!f.Advertised) return "not in host config";
  // An error with text outranks "host offline". One without text falls through, so an online host
  // then shows the bare state "error".
  if (f.State == "error" && !f.Error.empty()) return "error: " + f.Error;
  if (!f.Online) return "host offline";
  return orDash(f.State);
}

void run(Env& env, Opts& o) {
  auto folders = apiclient::FoldersAPI(env.api()).FileFolders(env.ctx, o.user);
  // Comes before the test for an empty list, so a script gets JSON even when there are no folders
  // and never the hint meant for people.
  if (o.json) return writeJSONValue(env.out, folders);
  if (folders.empty()) {
    writeOut(env.out,
             "no folders. Declare [[files.folders]] in a host's halvaned config and restart it "
             "(see https://halvane.net/docs/files)\n");
    return;
  }
  Table tab(env.out, "HANDLE\tHOST\tFOLDER\tCEILING\tMODE\tSHARED\tSTATE\tFREE");
  for (const auto& f : folders) {
    // The mode is shown only for enabled folders. A disabled one gets "-", even if the Console
    // still holds a mode for it, so the column does not suggest access that is not granted.
    tab.row({orDash(f.Handle), orDash(f.Daemon), orDash(f.Folder), orDash(f.Ceiling), f.Enabled ? orDash(f.Mode) : "-",
             folderShared(f), folderState(f), orDash(strs::iecBytes(f.FreeBytes))});
  }
  tab.flush();
}

}  // namespace

const Command& cmdFilesFolders() {
  static const Command c =
      command<Opts>({.words = {"files", "folders"},
                     .style = flags::Style::Tolerant,
                     .json = "print the machine-readable array instead of the table",
                     .permanent = true,
                     .help = "usage: {0} files folders [-user <username>] [-json]\n"
                             "\n"
                             "Lists the Folders your hosts declare, with their ceiling and whether the\n"
                             "Console shares them.\n"
                             "\n"
                             "A Folder exists because a host's halvaned configuration declares it in a\n"
                             "[[files.folders]] block; this command cannot create one.\n"
                             "\n"
                             "CEILING is the most the host allows; MODE is what the Console grants, never\n"
                             "above it. SHARED \"orphaned\" marks a folder its host stopped declaring, and\n"
                             "\"reconfirm\" one that vanished and came back: it needs an explicit\n"
                             "`{0} files enable` before it is shared again.\n"
                             "\n" HV_FILES_USER_PARAGRAPH,
                     .rows = {{"files folders", {"list the folders your hosts declare and their sharing"}}}},
                    run);
  return c;
}

}  // namespace cli
