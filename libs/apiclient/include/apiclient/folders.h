// Shared folders: directories a host declares in its own configuration and
// the account shares, read-only or read-write, never above what the host
// allows. Nothing here creates a folder or touches file content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/record.h"

namespace ctx {
class Context;
}

namespace apiclient {

class Client;

// One declared folder as the Console tracks it.
struct FileFolder {
  std::string Handle, Target, Daemon, Folder, Ceiling, Mode;
  bool Enabled = false, Advertised = false, NeedsReconfirm = false, Shareable = false;
  std::string State, Error, Confinement;
  int64_t FreeBytes = 0;
  bool Online = false;
  static auto jsonFields() {
    using F = jsonio::Fields<FileFolder>;
    return std::make_tuple(
        F::req("handle", &FileFolder::Handle, "display name user-host-folder; passed back exactly as listed"),
        F::req("target", &FileFolder::Target, "the authoritative identity, username/host/folder"),
        F::req("daemon", &FileFolder::Daemon, "the host that declares it, username/daemon"),
        F::req("folder", &FileFolder::Folder, "the folder's own name in that host's configuration"),
        F::req("ceiling", &FileFolder::Ceiling, "the most the host's configuration allows: ro or rw"),
        F::req("mode", &FileFolder::Mode, "what the Console grants: ro or rw, never above ceiling"),
        F::req("enabled", &FileFolder::Enabled, "the account has chosen to share it"),
        F::req("advertised", &FileFolder::Advertised, "the host still declares it"),
        F::omit("needs_reconfirm", &FileFolder::NeedsReconfirm,
                "it vanished from the host's configuration and came back; the earlier approval no longer applies"),
        F::req("shareable", &FileFolder::Shareable, "enabled, still declared and not awaiting re-confirmation"),
        F::omit("state", &FileFolder::State, "the host's own report: active or error"),
        F::omit("error", &FileFolder::Error, "why the host reports an error"),
        F::omit("confinement", &FileFolder::Confinement, "passed through, not interpreted"),
        F::omit("free_bytes", &FileFolder::FreeBytes, "free space on the folder's file system, as the host reported it"),
        F::req("online", &FileFolder::Online, "the host is connected to the Console now"));
  }
};

// The body of an enable request; mode is left out when empty, so the
// Console keeps the folder's current mode.
struct EnableFolderRequest {
  std::string Handle, Mode;
  static auto jsonFields() {
    using F = jsonio::Fields<EnableFolderRequest>;
    return std::make_tuple(F::req("handle", &EnableFolderRequest::Handle, "the folder handle"),
                           F::omit("mode", &EnableFolderRequest::Mode, "ro or rw; absent keeps the current mode"));
  }
};

// The owner is the account whose folders to act on: empty for a
// user-scoped token (its own account); the operator credential, which has
// no account of its own, must name one.
class FoldersAPI {
public:
  explicit FoldersAPI(const Client& c) : c_(&c) {}

  std::vector<FileFolder> FileFolders(const ctx::Context& c, std::string_view owner) const;
  // The folder as it stands after the change.
  FileFolder EnableFileFolder(const ctx::Context& c, std::string_view owner, std::string_view handle,
                              std::string_view mode) const;
  void DisableFileFolder(const ctx::Context& c, std::string_view owner, std::string_view handle) const;

private:
  const Client* c_;
};

}  // namespace apiclient
