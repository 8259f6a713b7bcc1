// Shared folders: the list of what an owner's hosts declare, and the
// account's switch on one folder. A user-scoped call acts on its own
// account; "owner" names another one.
#include <fmt/core.h>

#include "apiclient/folders.h"
#include "change_helpers.h"

namespace devconsole {

namespace {

using namespace change;

const std::vector<std::string> readFolders = {"read", "files:manage"};
const std::vector<std::string> manageFolders = {"files:manage"};

// The account the call acts on.
std::string owner(Call& c) {
  std::string o = c.param("owner");
  if (o.empty()) return c.account.Username;
  if (o != c.account.Username) user(c, o);
  return o;
}

bool ownedBy(const DeclaredFolder& f, const std::string& owner) { return strs::hasPrefix(f.Daemon, owner + "/"); }

apiclient::FileFolder record(const Account& a, const DeclaredFolder& f) {
  const Host* h = a.findHost(f.Daemon);
  apiclient::FileFolder r;
  r.Handle = f.handle();
  r.Target = f.target();
  r.Daemon = f.Daemon;
  r.Folder = f.Name;
  r.Ceiling = f.Ceiling;
  // Never above what the host allows now, whatever was granted before.
  r.Mode = f.Mode == "rw" && f.Ceiling == "rw" ? "rw" : "ro";
  r.Enabled = f.Enabled;
  r.Advertised = f.Advertised;
  r.NeedsReconfirm = f.NeedsReconfirm;
  r.Shareable = f.shareable();
  r.State = f.State;
  r.Error = f.Error;
  r.Confinement = f.Confinement;
  r.FreeBytes = f.FreeBytes;
  r.Online = h && h->online();
  return r;
}

// The one folder of owner that key names: its handle, or its target
// username/host/folder for when two folders share a display handle.
DeclaredFolder& find(Call& c, const std::string& owner, const std::string& key) {
  std::vector<DeclaredFolder*> hits;
  for (DeclaredFolder& f : c.account.Folders.Declared) {
    if (ownedBy(f, owner) && (f.handle() == key || f.target() == key)) hits.push_back(&f);
  }
  if (hits.empty()) refuse(404, "not_found", fmt::format("no folder {} on {}'s hosts", strs::quote(key), owner));
  if (hits.size() > 1) {
    std::vector<std::string> targets;
    for (const DeclaredFolder* f : hits) targets.push_back(f->target());
    refuse(409, "conflict",
           fmt::format("handle {} is shared by {}: name the folder as username/host/folder instead", strs::quote(key),
                       strs::join(targets, " and ")));
  }
  return *hits[0];
}

Reply list(Call& c) {
  std::string o = owner(c);
  std::vector<apiclient::FileFolder> out;
  for (const DeclaredFolder& f : c.account.Folders.Declared) {
    if (ownedBy(f, o)) out.push_back(record(c.account, f));
  }
  return c.list(out);
}

Reply enable(Call& c) {
  auto b = body<apiclient::EnableFolderRequest>(c);
  if (!b.Mode.empty() && b.Mode != "ro" && b.Mode != "rw") {
    refuse(400, "invalid_request", "mode must be ro or rw, not " + strs::quote(b.Mode));
  }
  if (b.Handle.empty()) refuse(400, "invalid_request", "handle is required");
  std::string o = owner(c);
  DeclaredFolder& f = find(c, o, b.Handle);
  if (!f.Advertised) {
    refuse(409, "conflict",
           fmt::format("{} is no longer declared by its host: add it back to [[files.folders]] in {}'s halvaned config",
                       f.target(), f.Daemon));
  }
  std::string mode = b.Mode.empty() ? (f.Mode.empty() ? "ro" : f.Mode) : b.Mode;
  if (mode == "rw" && f.Ceiling != "rw") {
    // Asked for: refused. Remembered from before the host narrowed it:
    // clamped to what the host allows now.
    if (!b.Mode.empty()) {
      refuse(400, "invalid_request",
             fmt::format("mode rw is above the ceiling {} that {} declares for {}", f.Ceiling, f.Daemon, f.Name));
    }
    mode = "ro";
  }
  f.Enabled = true;
  f.Mode = mode;
  f.NeedsReconfirm = false;
  c.account.audit("folder.enable", fmt::format("{} {}", f.target(), mode));
  return c.json(record(c.account, f));
}

Reply disable(Call& c) {
  std::string o = owner(c);
  DeclaredFolder& f = find(c, o, c.var("handle"));
  f.Enabled = false;
  c.account.audit("folder.disable", f.target());
  return ok();
}

}  // namespace

void addFoldersRoutes(std::vector<Route>& out) {
  out.push_back({"GET", "/api/v1/files/folders", readFolders, list});
  out.push_back({"POST", "/api/v1/files/folders", manageFolders, enable});
  out.push_back({"DELETE", "/api/v1/files/folders/{handle}", manageFolders, disable});
}

}  // namespace devconsole
