/*
 * Answers requests for an emulated release tree: a version text, a JSON manifest of digests and
 * one executable per platform. distReply tries the paths in that order and hands back an untouched
 * DistReply when nothing matches or the tree has no version. The manifest and the downloads both
 * draw on executables(), so their digests agree unless t.Broken selects a fault.
 */
#include <algorithm>

#include <fmt/core.h>

#include "apiclient/dist.h"
#include "devconsole/dist.h"
#include "strs/strs.h"
#include "tlsutil/sha256.h"

namespace devconsole {

namespace {

// With no executables configured, the tree offers a single script for the platform that
// distPlatform() names.
std::map<std::string, std::string> executables(const DistTree& t) {
  if (!t.Executables.empty()) return t.Executables;
  return {{apiclient::distPlatform(), distScript(t.Version)}};
}

// The digest of size bytes of 'A'.
std::string oversizedDigest(size_t size) {
  // Feeding the hash from one reused 1 MiB block keeps memory flat whatever the size. For 2.5 MiB
  // the loop adds 1 MiB, 1 MiB and then 0.5 MiB.
  std::string block(size_t{1} << 20, 'A');
  tlsutil::Sha256 h;
  for (size_t left = size; left > 0;) {
    size_t n = std::min(left, block.size());
    h.add(std::string_view(block.data(), n));
    left -= n;
  }
  return h.hex();
}

}  // namespace

std::string distScript(const std::string& version) {
  return fmt::format("#!/bin/sh\n# halvanectl {0} (emulator stand-in)\necho \"halvanectl {0}\"\n", version);
}

DistReply distReply(const DistTree& t, const std::string& path) {
  DistReply r;
  if (t.Version.empty()) return r;
  if (path == "/dist/version.txt") {
    r.status = 200;
    if (t.Broken == DistBroken::VersionText) {
      r.contentType = "text/html; charset=utf-8";
      r.body =
          "<!DOCTYPE html>\n<html><head><title>Sign in to Airport Wi-Fi</title></head>\n"
          "<body><form action=\"/login\">Accept the terms to continue</form></body></html>\n";
    } else {
      r.body = t.Version + "\n";
    }
    return r;
  }
  std::string prefix = "/dist/" + t.Version + "/";
  if (!strs::hasPrefix(path, prefix)) return r;
  std::string rest = path.substr(prefix.size());
  auto exes = executables(t);
  if (rest == "release.json") {
    std::string artifacts;
    for (const auto& [plat, bytes] : exes) {
      std::string digest = "sha256:" + tlsutil::sha256Hex(bytes);
      // Digest yields a malformed value, 40 hex digits followed by XYZ, while DigestMismatch below
      // yields a well-formed one that belongs to other bytes.
      if (t.Broken == DistBroken::Digest) digest = "sha256:" + tlsutil::sha256Hex(bytes).substr(0, 40).append("XYZ");
      if (t.Broken == DistBroken::DigestMismatch) digest = "sha256:" + tlsutil::sha256Hex(bytes + "tampered");
      if (t.Broken == DistBroken::Oversized) digest = "sha256:" + oversizedDigest(t.OversizedBytes);
      if (!artifacts.empty()) artifacts += ",";
      artifacts += fmt::format("\"{}/halvanectl\":\"{}\"", plat, digest);
    }
    r.status = 200;
    r.contentType = "application/json";
    r.body = fmt::format("{{\"version\":\"{}\",\"artifacts\":{{{}}}}}", t.Version, artifacts);
    return r;
  }
  size_t slash = rest.find('/');
  // The split is at the first slash, so "plat/halvanectl" matches but "a/b/halvanectl" does not,
  // its remainder being "b/halvanectl".
  if (slash == std::string::npos || rest.substr(slash + 1) != "halvanectl") return r;
  auto it = exes.find(rest.substr(0, slash));
  if (it == exes.end()) return r;
  r.status = 200;
  r.contentType = "application/octet-stream";
  r.body = it->second;
  // The body stays the ordinary executable; the size travels separately in r.oversized, matching
  // the length the manifest's digest was computed over.
  if (t.Broken == DistBroken::Oversized) r.oversized = t.OversizedBytes;
  r.stall = t.Broken == DistBroken::Stall;
  return r;
}
}  // namespace devconsole
