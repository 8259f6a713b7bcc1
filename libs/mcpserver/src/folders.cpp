/*
 * Presents a host's shared folders to the agent and words the failures of the folder tools.
 * toFolderView copies the Console's record and has status sum up its flags in one sentence that
 * names the next step where there is one. filesToolError replaces the general advice for three
 * kinds of error with advice about folders and leaves the rest to toolError. requireHandle rejects
 * a blank handle before it is used.
 */
#include "folders.h"

#include "apiclient/errors.h"
#include "strs/bytes.h"
#include "strs/strs.h"

namespace mcpserver {

// Says what the tools cannot do, so that an agent does not keep calling them for something that
// needs the host's configuration or a browser.
const char* const kFoldersClosing =
    "How Folders work, and what these tools cannot do: (1) A Folder is a directory one host exports because that "
    "host's halvaned configuration declares it in [[files.folders]]. Enabling cannot create a Folder, add a directory "
    "or turn the files role on: the fix for a missing folder is editing that host's configuration and restarting it; "
    "no tool creates one. (2) The host's configuration sets each folder's CEILING, and enabling can only narrow it: "
    "rw on a folder declared ro is refused here, and the host refuses it again. (3) These tools cannot read, list, "
    "download or upload file content: files travel browser-to-host directly and need a real browser session in the "
    "Console web UI. (4) A handle is the display name user-host-folder: pass it back exactly as listed, never take it "
    "apart.";

namespace {

// The first match wins, so the order ranks the reasons: what blocks sharing comes before what
// merely describes it. A folder that is enabled, awaits re-confirmation and is in state error gets
// the re-confirm text.
std::string status(const apiclient::FileFolder& f) {
  // Tested first because enabling cannot help while the host does not declare the folder, whatever
  // the other flags say.
  if (!f.Advertised) {
    return "its host no longer declares this folder in [[files.folders]]; it is not shared and cannot be enabled "
           "until the host declares it again";
  }
  if (f.Enabled && f.NeedsReconfirm) {
    return "this folder was removed from its host's config and later came back, so the old approval no longer "
           "applies; call files_folder_enable to re-confirm it";
  }
  if (f.State == "error") return "the host reports this folder as errored: " + f.Error;
  // Offline is mentioned for shareable folders only. One that is not shareable falls to the last
  // line even when its host is offline.
  if (f.Shareable && !f.Online) return "shared, but the host is offline right now";
  if (f.Shareable) return "shared, " + f.Mode;
  return "not shared; call files_folder_enable to share it";
}

}  // namespace

folderView toFolderView(const apiclient::FileFolder& f) {
  folderView v;
  v.handle = f.Handle;
  v.target = f.Target;
  v.host = f.Daemon;
  v.folder = f.Folder;
  v.ceiling = f.Ceiling;
  v.mode = f.Mode;
  v.enabled = f.Enabled;
  // Taken from Shareable, not Enabled: the two are separate flags, and an enabled folder can still
  // need re-confirming.
  v.shared = f.Shareable;
  v.status = status(f);
  v.online = f.Online;
  v.state = f.State;
  v.error = f.Error;
  // Sent as text in 1024-based units, not as a number to calculate with.
  v.free_space = strs::iecBytes(f.FreeBytes);
  return v;
}

errs::Error filesToolError(std::string_view tool, const errs::Error& err) {
  using namespace apiclient;
  // A missing endpoint can also count as not found. It is excluded here so that toolError reports
  // an outdated Console instead of a wrong handle.
  if (errs::is(err, ErrNotFound) && !errs::is(err, ErrEndpointMissing)) {
    return render(tool, "not_found",
                  "No folder with that handle is advertised by any host on this account.\n" + err.message(),
                  "call files_folder_list and copy a handle from it exactly. If the folder you want is not listed, "
                  "the Console cannot create it: that host's halvaned config must declare it in [[files.folders]] "
                  "and the host must be restarted. Retrying this tool will not help.");
  }
  if (errs::is(err, ErrConflict)) {
    return render(tool, "conflict", err.message(),
                  "the message says which case this is: a folder that is no longer declared by its host (fix the "
                  "host's config), a folder that vanished and came back (re-enable it explicitly, which is this same "
                  "tool call), or a display handle two folders share (name the folder with host and folder instead "
                  "of the handle).");
  }
  // Uses the code invalid_argument, where classify would give invalid_request for the same kind.
  if (errs::is(err, ErrInvalid)) {
    return render(tool, "invalid_argument", err.message(),
                  "the Console can only narrow what the host's [files] config declares. If this was a mode change, "
                  "the host declares the folder read-only: edit mode in that host's [[files.folders]] block and "
                  "restart it. Do not retry with the same mode.");
  }
  return toolError(tool, err);
}

// Returns the handle with outer spaces removed and otherwise unchanged. It is not split or looked
// up here, so an unknown handle passes.
std::string requireHandle(const call& cl, std::string_view handle) {
  std::string h(strs::trim(handle));
  if (h.empty()) cl.fail("handle is required.", "call files_folder_list and pass a handle from it verbatim.");
  return h;
}

}  // namespace mcpserver
