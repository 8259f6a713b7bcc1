// Shared folders in the emulator: what each host declares in its own
// configuration (name, ceiling, its report on the folder) beside what the
// account decided about sharing it. The Console never learns paths, so a
// folder that vanishes from a host and comes back cannot be told apart from
// a new directory under the same name: it waits for a fresh approval.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jsonio/record.h"

namespace devconsole {

struct DeclaredFolder {
  // As the host declares it.
  std::string Daemon, Name, Ceiling;
  bool Advertised = true;
  std::string State, Error, Confinement;
  int64_t FreeBytes = 0;
  // The account's side. Mode outlives a disable, so enabling again
  // restores it; empty until the folder is first shared.
  bool Enabled = false;
  std::string Mode;
  bool NeedsReconfirm = false;

  // user-host-folder, the display name listings show.
  std::string handle() const;
  // username/host/folder.
  std::string target() const { return Daemon + "/" + Name; }
  bool shareable() const { return Enabled && Advertised && !NeedsReconfirm; }

  static auto jsonFields() {
    using F = jsonio::Fields<DeclaredFolder>;
    return std::make_tuple(
        F::req("daemon", &DeclaredFolder::Daemon), F::req("name", &DeclaredFolder::Name),
        F::req("ceiling", &DeclaredFolder::Ceiling), F::req("advertised", &DeclaredFolder::Advertised),
        F::omit("state", &DeclaredFolder::State), F::omit("error", &DeclaredFolder::Error),
        F::omit("confinement", &DeclaredFolder::Confinement), F::omit("free_bytes", &DeclaredFolder::FreeBytes),
        F::req("enabled", &DeclaredFolder::Enabled), F::omit("mode", &DeclaredFolder::Mode),
        F::omit("needs_reconfirm", &DeclaredFolder::NeedsReconfirm));
  }
};

struct FolderState {
  std::vector<DeclaredFolder> Declared;  // in the order hosts declared them

  // A host's configuration changes, as its agent would report them. A
  // folder that comes back after it was shared needs re-confirming.
  void declare(std::string_view daemon, std::string_view name, std::string_view ceiling);
  void undeclare(std::string_view daemon, std::string_view name);
  // Everything a removed host declared.
  void dropHost(std::string_view daemon);

  static auto jsonFields() {
    return std::make_tuple(jsonio::Fields<FolderState>::omit("declared", &FolderState::Declared));
  }
};

}  // namespace devconsole
