// The distribution tree the emulator serves under /dist: a published
// version, its release manifest and an executable per platform, plus broken
// variants that exercise a client's failure paths.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace devconsole {

enum class DistBroken {
  None,
  VersionText,     // version.txt is a captive portal's HTML page
  Digest,          // the manifest's digest is not sha256:<64 hex>
  DigestMismatch,  // the manifest names other bytes than those served
  Oversized,       // the executable is OversizedBytes of 'A' (its digest matches)
  Stall,           // half the executable, then nothing until the client or server goes
};

// One byte over the largest executable a client accepts.
inline constexpr size_t kOversized = (size_t{256} << 20) + 1;

struct DistTree {
  // The published version; empty: /dist/version.txt answers 404, as on a
  // Console from before the tree.
  std::string Version;
  // Executables by platform ("linux-amd64"), each listed in the manifest
  // with its digest; empty: distScript(Version) for the emulator's own
  // platform.
  std::map<std::string, std::string> Executables;
  DistBroken Broken = DistBroken::None;
  size_t OversizedBytes = kOversized;
};

// What /dist/<path> answers: a body to send as it is, or (oversized and
// stalled executables) one produced while it is sent.
struct DistReply {
  int status = 404;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body = "404 page not found\n";
  size_t oversized = 0;    // when set, send this many bytes of 'A' instead of body
  bool stall = false;      // send half of body, then hold the connection
};
DistReply distReply(const DistTree& t, const std::string& path);

// A stand-in executable: a shell script that answers `version` with
// "halvanectl <version>".
std::string distScript(const std::string& version);

}  // namespace devconsole
