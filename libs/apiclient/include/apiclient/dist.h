// The Console's public distribution tree under /dist: the published
// version, each release's manifest and the executables. Plain files beside
// the API, read with a plain HTTP client: no token goes with them, nothing
// is cached on the way, and a redirect may lead only to https.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "ctx/context.h"
#include "errs/error.h"
#include "jsonio/record.h"

namespace apiclient {

// release.json: the version and, per "<os>-<arch>/<program>", the digest
// "sha256:<64 lowercase hex>" (kept as sent, to be checked by the reader).
struct ReleaseManifest {
  std::string Version;
  std::map<std::string, jsonio::Raw> Artifacts;

  static auto jsonFields() {
    using F = jsonio::Fields<ReleaseManifest>;
    return std::make_tuple(F::omit("version", &ReleaseManifest::Version),
                           F::omit("artifacts", &ReleaseManifest::Artifacts));
  }
};

// A distribution file answered with a status other than 200:
// "<url> responded HTTP <status>".
struct DistStatus : errs::Payload {
  std::string URL;
  int Status = 0;
  std::string message() const override;
};

// "<os>-<arch>" of this build, such as linux-amd64: the key of its
// executable in a release. Header-only so that the emulator publishes under
// the very key the client asks for.
inline std::string distPlatform() {
#if defined(__APPLE__)
  std::string os = "darwin";
#elif defined(__linux__)
  std::string os = "linux";
#else
  std::string os = "unknown";
#endif
#if defined(__x86_64__)
  return os + "-amd64";
#elif defined(__aarch64__)
  return os + "-arm64";
#elif defined(__i386__)
  return os + "-386";
#elif defined(__arm__)
  return os + "-arm";
#else
  return os + "-unknown";
#endif
}

inline constexpr size_t kVersionTextMax = 128;
inline constexpr size_t kManifestMax = size_t{1} << 20;

class DistAPI {
public:
  // The tree of the Console at base; requests name programVersion in their
  // user agent.
  DistAPI(std::string_view base, std::string_view programVersion);

  const std::string& Base() const { return base_; }
  // "<base>/dist/<elem>/<elem>..."
  std::string url(std::initializer_list<std::string_view> elems) const;

  // The file's body chunk by chunk, within limit; consume returning false
  // ends the transfer early without an error. Failures: "<url> is
  // unreachable: <reason> (check ...)" once nothing arrived, a DistStatus
  // error, or the reason of a transfer cut off midway.
  void stream(const ctx::Context& c, std::initializer_list<std::string_view> elems, std::chrono::seconds limit,
              const std::function<bool(std::string_view)>& consume) const;
  // At most the first max bytes of the file.
  std::string read(const ctx::Context& c, std::initializer_list<std::string_view> elems, size_t max,
                   std::chrono::seconds limit) const;

  std::string VersionText(const ctx::Context& c) const;                            // 128 bytes, 10 s
  std::string ReleaseJSON(const ctx::Context& c, std::string_view version) const;  // 1 MiB, 10 s

private:
  std::string base_;
  std::string userAgent_;
};

}  // namespace apiclient
