// Replacing this program's executable with the version its Console
// publishes under /dist: the version probe, the manifest's digest, a
// download checked against it, and a swap by rename that leaves the old
// executable whole on every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "apiclient/dist.h"
#include "apiclient/version.h"
#include "ctx/context.h"

namespace selfupdate {

// The largest executable accepted; one byte more is refused.
inline constexpr uint64_t kMaxExecutable = uint64_t{256} << 20;

// The running executable's path with symbolic links resolved.
std::string resolveExecutable();

// Why exe must not be replaced by this program (a package manager's,
// bundle's or launcher cache's copy), or nothing. cacheDir is the update
// check's cache directory ("" when unknown).
std::optional<std::string> managedBy(const std::string& exe, const std::string& cacheDir);

// Executables are fetched only where nobody on the path can swap them: an
// https Console, or an http one on this machine. Throws otherwise.
void requireSafeConsole(const std::string& console);

struct Published {
  std::string text;
  apiclient::Version version;
};
// The version the Console behind dist publishes.
Published fetchPublishedVersion(const ctx::Context& c, const apiclient::DistAPI& dist);

// The 64 hex digits of this platform's executable in the release's
// manifest.
std::string fetchArtifactDigest(const ctx::Context& c, const apiclient::DistAPI& dist, const std::string& version);

// Downloads this platform's executable of version into a temporary file in
// dir, checks its size (at most maxBytes) and digest, makes it executable
// and returns its path. Every failure removes the file.
std::string downloadVerified(const ctx::Context& c, const apiclient::DistAPI& dist, const std::string& version,
                             const std::string& wantHex, const std::string& dir,
                             uint64_t maxBytes = kMaxExecutable);

// Renames the verified file over exe: atomic within one directory, so exe
// is the old file or the new one, never a part of either.
void swapIn(const std::string& verified, const std::string& exe);

struct Request {
  std::ostream& out;
  std::string console;   // the Console's address
  std::string exe;       // the resolved executable
  std::string current;   // this program's version
  bool check = false, yes = false, background = false;
  std::string cacheDir;  // for managedBy; "" when unknown
  std::string website;   // named in the not-writable message
  std::string prog = "halvanectl";  // the program's name in advice
  uint64_t maxExecutable = kMaxExecutable;
  // Asks before replacing; the default when there is no terminal.
  std::function<bool(const std::string& question)> confirm;
};

void runSelfUpdate(const ctx::Context& c, const Request& r);

}  // namespace selfupdate
