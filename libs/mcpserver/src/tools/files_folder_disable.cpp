// files_folder_disable: stops sharing a folder behind the confirm
// interlock; the host keeps declaring it and nothing is deleted.
#include <fmt/core.h>

#include "folders.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

// Ends the sharing of one folder after an explicit confirmation. disable resolves the handle,
// refuses without confirm, and then makes one DisableFileFolder call through folderCall, the
// wrapper the enabling tool uses too. Its answer repeats the handle and names the way back,
// because settings are kept and sharing can be resumed.
struct folderDisableIn {
  std::string username, handle;
  // Defaults to false, so the refusal is what happens unless the caller says otherwise.
  bool confirm = false;
  static auto jsonFields() {
    using F = jsonio::Fields<folderDisableIn>;
    return std::make_tuple(
        F::omit("username", &folderDisableIn::username,
                "account whose folders to act on; leave empty to use the token's own account (operator credentials "
                "must set it)"),
        F::req("handle", &folderDisableIn::handle, "the folder handle exactly as files_folder_list returned it"),
        F::req("confirm", &folderDisableIn::confirm,
               "must be true: disabling closes any live browser session on this folder"));
  }
};

// Carries the handle and not a folder view, since the code takes no folder back from the API call.
struct folderDisableOut : Outcome {
  std::string handle;
  static auto jsonFields() {
    using F = jsonio::Fields<folderDisableOut>;
    return std::tuple_cat(
        std::make_tuple(F::req("handle", &folderDisableOut::handle, "the folder that is no longer shared")),
        outcomeFields<folderDisableOut>());
  }
};

folderDisableOut disable(const call& cl, const folderDisableIn& in) {
  // Comes before the confirm test so that a bad handle is reported first and the refusal below can
  // name the folder.
  std::string handle = requireHandle(cl, in.handle);
  // Tested here by hand, where the domain tools use confirmGate, with a message about live browser
  // sessions. It relies on cl.fail not returning: the disabling call below is unconditional.
  if (!in.confirm) {
    cl.fail("confirm must be true: disabling " + handle + " closes any live browser session on it.",
            "ask the user to confirm, then call this tool again with confirm=true. No files are deleted and the host "
            "keeps declaring the folder.");
  }
  // Trimmed so that a username of spaces becomes empty, which the argument's description defines
  // as the token's own account.
  std::string user(strs::trim(in.username));
  folderCall(cl, [&] { apiclient::FoldersAPI(cl.api()).DisableFileFolder(cl.ctx, user, handle); });
  folderDisableOut out;
  // The checked handle is returned, the same value that was sent to the API, so it can be passed
  // straight to files_folder_enable.
  out.handle = handle;
  out.summary = "Stopped sharing " + handle + ".";
  // Two different wishes are answered: undoing this call, and dropping the folder for good. The
  // second can't be done from here because the declaration lives in the host's config.
  out.next_steps = {"call files_folder_enable with this handle to share it again; its mode is remembered",
                    "to remove the directory from the host entirely, delete its [[files.folders]] block in that host's "
                    "halvaned config and restart the host"};
  return out;
}

// Ends with a space because kFoldersClosing is appended directly after it.
constexpr const char* kDisableIntro =
    "Stops sharing a Folder. The host keeps declaring it and the Console keeps its settings: nothing is "
    "deleted, and enabling it again restores the same mode. It closes any live browser session on the "
    "folder, which is why it asks for confirm: true. ";

}  // namespace

const toolSpec& filesFolderDisableTool() {
  // Has to be static and come before the spec, which takes its c_str(). Statics are destroyed in
  // reverse order, so the text also outlives the spec.
  static const std::string text = std::string(kDisableIntro) + kFoldersClosing;
  static const toolSpec t = bindTool<folderDisableIn, folderDisableOut>({.name = "files_folder_disable",
                                                                         .title = "Stop sharing a folder",
                                                                         .hints = hint::destructive | hint::idempotent,
                                                                         .scope = "files:manage",
                                                                         .text = text.c_str()},
                                                                        disable);
  return t;
}

}  // namespace mcpserver
