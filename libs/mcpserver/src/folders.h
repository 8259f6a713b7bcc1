// What the three folder tools share: the folder view with its one-sentence
// status, the closing block of their descriptions, and the error texts a
// refused folder call gets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "apiclient/folders.h"
#include "tool.h"

namespace mcpserver {

struct folderView {
  std::string handle, target, host, folder, ceiling, mode;
  bool enabled = false, shared = false;
  std::string status;
  bool online = false;
  std::string state, error, free_space;
  static auto jsonFields() {
    using F = jsonio::Fields<folderView>;
    return std::make_tuple(
        F::req("handle", &folderView::handle,
               "the display name; pass it back to the other files tools exactly as given, never parse it"),
        F::req("target", &folderView::target, "the authoritative identity, username/host/folder"),
        F::req("host", &folderView::host, "the host that declares the folder, username/daemon"),
        F::req("folder", &folderView::folder, "the folder's name in that host's configuration"),
        F::req("ceiling", &folderView::ceiling, "the most the host allows: ro or rw"),
        F::req("mode", &folderView::mode, "what the Console grants: ro or rw, never above ceiling"),
        F::req("enabled", &folderView::enabled, "the account has chosen to share it"),
        F::req("shared", &folderView::shared,
               "it is reachable now: enabled, still declared, not awaiting re-confirmation"),
        F::req("status", &folderView::status, "one sentence saying why the folder is or is not shared"),
        F::req("online", &folderView::online, "the host is connected to the Console now"),
        F::omit("state", &folderView::state, "the host's own report: active or error"),
        F::omit("error", &folderView::error, "why the host reports an error"),
        F::omit("free_space", &folderView::free_space,
                "free space on the folder's file system, as the host reported it"));
  }
};

folderView toFolderView(const apiclient::FileFolder& f);

// The closing block of every folder tool's description.
extern const char* const kFoldersClosing;

// The tool error of a failed folder call: the folder-specific texts for
// not found, conflict and invalid, else the general classification.
errs::Error filesToolError(std::string_view tool, const errs::Error& err);

// Runs f; a failure it throws becomes the tool's folder error.
template <class F>
auto folderCall(const call& cl, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const errs::Failure& e) {
    errs::raise(filesToolError(cl.tool, e.error()));
  }
}

// The trimmed handle, or the tool's argument error.
std::string requireHandle(const call& cl, std::string_view handle);

}  // namespace mcpserver
