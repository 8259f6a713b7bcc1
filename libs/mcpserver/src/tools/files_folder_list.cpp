// files_folder_list: every folder the account's hosts declare, and why
// each one is or is not shared.
#include <fmt/core.h>

#include <algorithm>

#include "folders.h"
#include "strs/strs.h"

namespace mcpserver {

namespace {

struct folderListIn {
  std::string host, username;
  static auto jsonFields() {
    using F = jsonio::Fields<folderListIn>;
    return std::make_tuple(
        F::omit("host", &folderListIn::host,
                "only list folders on this host, as username/daemon or just the host name; omit for every host"),
        F::omit("username", &folderListIn::username,
                "account whose folders to act on; leave empty to use the token's own account (operator credentials "
                "must set it)"));
  }
};

struct folderListOut : Outcome {
  std::vector<folderView> folders;
  static auto jsonFields() {
    using F = jsonio::Fields<folderListOut>;
    return std::tuple_cat(std::make_tuple(F::req("folders", &folderListOut::folders,
                                                 "every folder this account's hosts declare, shared or not")),
                          outcomeFields<folderListOut>());
  }
};

folderListOut list(const call& cl, const folderListIn& in) {
  std::string user(strs::trim(in.username));
  auto folders = folderCall(cl, [&] { return apiclient::FoldersAPI(cl.api()).FileFolders(cl.ctx, user); });
  if (std::string host(strs::trim(in.host)); !host.empty()) {
    std::string daemon = cl.console([&] { return cl.s.qualify(cl.ctx, user, host); });
    std::erase_if(folders, [&](const apiclient::FileFolder& f) { return f.Daemon != daemon; });
  }
  folderListOut out;
  for (const auto& f : folders) out.folders.push_back(toFolderView(f));
  if (out.folders.empty()) {
    out.summary = "This account has no folders.";
    out.next_steps = {
        "a folder is created by the HOST, not here: add a [[files.folders]] block with a name, path and mode to that "
        "machine's halvaned config and restart halvaned",
        "then call files_folder_list again; the new folder appears once the host reconnects"};
    return out;
  }
  auto shared = std::count_if(folders.begin(), folders.end(), [](const auto& f) { return f.Shareable; });
  out.summary = fmt::format("{} folder(s), {} currently shared.", out.folders.size(), shared);
  out.next_steps = {"read each folder's status field: it says in one sentence why that folder is or is not shared",
                    "call files_folder_enable with a handle from this list to share one (it cannot create one)",
                    "browse or transfer files in the Console web UI; these tools cannot read file content"};
  return out;
}

constexpr const char* kListIntro =
    "Lists the Folders this account's hosts export and whether the Console shares each one. This is the "
    "place to start: handles come from here, and each folder's status field says in one sentence why it "
    "is or is not reachable. ";

}  // namespace

const toolSpec& filesFolderListTool() {
  static const std::string text = std::string(kListIntro) + kFoldersClosing;
  static const toolSpec t = bindTool<folderListIn, folderListOut>({.name = "files_folder_list",
                                                                   .title = "List shared folders",
                                                                   .hints = hint::readOnly,
                                                                   .scope = "read or files:manage",
                                                                   .text = text.c_str()},
                                                                  list);
  return t;
}

}  // namespace mcpserver
