/*
 * Keeps one entry for each folder a host declares, matched by daemon and name. Declaring adds or
 * refreshes an entry. Undeclaring only marks it withdrawn, so Enabled and Mode survive until a
 * later declare asks for confirmation, while dropHost erases the host's entries outright.
 */
#include "devconsole/folders.h"

#include <algorithm>

namespace devconsole {

std::string DeclaredFolder::handle() const {
  std::string h = Daemon;
  // Not unique: a/b with c-d and a/b-c with d both give a-b-c-d.
  std::replace(h.begin(), h.end(), '/', '-');
  return h + "-" + Name;
}

void FolderState::declare(std::string_view daemon, std::string_view name, std::string_view ceiling) {
  for (DeclaredFolder& f : Declared) {
    if (f.Daemon != daemon || f.Name != name) continue;
    // Only a folder the account had approved needs approving again.
    if (!f.Advertised && f.Enabled) f.NeedsReconfirm = true;
    f.Advertised = true;
    f.Ceiling = std::string(ceiling);
    return;
  }
  DeclaredFolder f;
  f.Daemon = std::string(daemon);
  f.Name = std::string(name);
  f.Ceiling = std::string(ceiling);
  Declared.push_back(std::move(f));
}

void FolderState::undeclare(std::string_view daemon, std::string_view name) {
  for (DeclaredFolder& f : Declared) {
    if (f.Daemon == daemon && f.Name == name) {
      f.Advertised = false;
      f.State.clear();
      f.Error.clear();
      f.FreeBytes = 0;
    }
  }
}

void FolderState::dropHost(std::string_view daemon) {
  std::erase_if(Declared, [&](const DeclaredFolder& f) { return f.Daemon == daemon; });
}

}  // namespace devconsole
