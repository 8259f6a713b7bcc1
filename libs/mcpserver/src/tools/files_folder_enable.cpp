// files_folder_enable: shares a folder its host already declares, or
// re-confirms one that vanished and came back.
#include <fmt/core.h>

#include "folders.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Switches on sharing for one declared folder, with an optional mode, and reports how the folder
// stands afterwards. enable checks the handle and mode, calls EnableFileFolder through folderCall,
// and builds its whole answer from the returned folder f. The warnings are independent of one
// another, so a folder may collect several at once. They cover cases where the call succeeded but
// the result may not be what the user expects.
struct folderEnableIn {
  std::string username, handle, mode;
  static auto jsonFields() {
    using F = jsonio::Fields<folderEnableIn>;
    return std::make_tuple(
        F::omit("username", &folderEnableIn::username,
                "account whose folders to act on; leave empty to use the token's own account (operator credentials "
                "must set it)"),
        F::req("handle", &folderEnableIn::handle, "the folder handle exactly as files_folder_list returned it"),
        F::omit("mode", &folderEnableIn::mode,
                "ro (read only) or rw (read and write); omit to keep the current mode. rw is REFUSED when the host "
                "declares the folder ro - that is a host config change, not an argument to retry"));
  }
};

// Returns the full folder view, because the mode in force may come from stored settings and not
// from the request.
struct folderEnableOut : Outcome {
  folderView folder;
  static auto jsonFields() {
    using F = jsonio::Fields<folderEnableOut>;
    return std::tuple_cat(std::make_tuple(F::req("folder", &folderEnableOut::folder, "the folder as it now stands")),
                          outcomeFields<folderEnableOut>());
  }
};

folderEnableOut enable(const call& cl, const folderEnableIn& in) {
  std::string handle = requireHandle(cl, in.handle);
  // Lower-cased and trimmed, so " RW " is accepted as "rw". A mode made only of spaces becomes
  // empty and counts as omitted.
  std::string mode = strs::toLower(strs::trim(in.mode));
  // Empty is let through on purpose and sent on as it is, meaning keep the current mode. Anything
  // else but ro and rw stops here, before the API is called.
  if (!mode.empty() && mode != "ro" && mode != "rw") {
    cl.fail(fmt::format("mode {} is not a folder mode.", strs::quote(in.mode)),
            "mode is \"ro\" or \"rw\", or omit it to keep the folder's current mode.");
  }
  std::string user(strs::trim(in.username));
  // The host's ceiling is not compared here; a refusal of rw comes back as an error from this
  // call.
  apiclient::FileFolder f =
      folderCall(cl, [&] { return apiclient::FoldersAPI(cl.api()).EnableFileFolder(cl.ctx, user, handle, mode); });
  folderEnableOut out;
  out.folder = toFolderView(f);
  // Uses f.Mode because mode may be empty. Omitting it on a folder remembered as rw gives "as rw".
  out.summary = fmt::format("Sharing {} ({}) as {}.", f.Handle, f.Target, f.Mode);
  out.next_steps = {"open the Console web UI to browse or transfer files; these tools cannot read file content",
                    "call files_folder_disable with this handle to stop sharing it"};
  // The setting is stored while the host is away, so this is a warning on a success and not a
  // failure.
  if (!f.Online)
    out.warnings.push_back(f.Daemon + " is offline, so it has not applied this yet; it will when it reconnects.");
  // Meant for a caller who left the mode out and may not know that writing is possible: no mode
  // given, f.Mode "ro" and f.Ceiling "rw" warns. An explicit "ro" does not, since that was a
  // choice, and a ceiling of "ro" does not, since a retry with rw would be refused.
  if (mode.empty() && f.Shareable && f.Mode == "ro" && f.Ceiling == "rw") {
    out.warnings.push_back(
        "this folder is shared read-only even though its host allows rw; call this tool again with mode=rw to allow "
        "writes.");
  }
  // Checked apart from being offline, so both messages can appear together.
  if (f.State == "error") out.warnings.push_back("the host reports this folder as errored: " + f.Error);
  return out;
}

constexpr const char* kEnableIntro =
    "Shares a Folder a host already declares. This narrows rather than grants: it flips a Console-side "
    "switch on a directory the host already exports, never above the host's ceiling. It also re-confirms "
    "a folder that vanished from its host's configuration and came back: the Console never learns paths, "
    "so it cannot tell whether the returning folder is the same directory. ";

}  // namespace

const toolSpec& filesFolderEnableTool() {
  // Joined once and kept for the life of the program, as the spec below receives a pointer into
  // it.
  static const std::string text = std::string(kEnableIntro) + kFoldersClosing;
  static const toolSpec t = bindTool<folderEnableIn, folderEnableOut>({.name = "files_folder_enable",
                                                                       .title = "Share a folder",
                                                                       .hints = hint::none,
                                                                       .scope = "files:manage",
                                                                       .text = text.c_str()},
                                                                      enable);
  return t;
}

}  // namespace mcpserver
