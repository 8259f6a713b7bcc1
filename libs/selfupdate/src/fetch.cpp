// The published version, the manifest's digest and the verified download.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <regex>
#include <set>

#include "apiclient/dist.h"
#include "fsys/fsys.h"
#include "fsys/tempfile.h"
#include "selfupdate/selfupdate.h"
#include "strs/clip.h"
#include "strs/strs.h"
#include "tlsutil/sha256.h"

namespace selfupdate {

namespace {

// Accepts 1.4.0 and 1.4.0-rc.1 but not v1.4.0 or 1.4. No slash can match, so the text always stays
// one path segment in the URLs built from it later.
const std::regex& publishedVersionRe() {
  static const std::regex re(R"(^\d+\.\d+\.\d+(-[0-9A-Za-z.+-]+)?$)");
  return re;
}

// The group holds the bare digits. Upper-case hex does not match.
const std::regex& digestRe() {
  static const std::regex re(R"(^sha256:([0-9a-f]{64})$)");
  return re;
}

// A file that is removed unless kept.
struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  // An fd of -1 means there is nothing left to close, and an empty path that no file was created,
  // so the guard may be destroyed at any stage.
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Published fetchPublishedVersion(const ctx::Context& c, const apiclient::DistAPI& api) {
  std::string url = api.url({"version.txt"});
  std::string body;
  if (errs::Error err = errs::capture([&] { body = api.VersionText(c); })) {
    // Only a 404 says that the version file itself is absent; other failures are passed on
    // unchanged below.
    if (auto* st = errs::as<apiclient::DistStatus>(err); st && st->Status == 404) {
      errs::raisef(
          "{} does not serve a published version, so there is no checksum to verify a download against: that "
          "Console predates /dist/version.txt and must be upgraded first",
          url);
    }
    errs::raise(err);
  }
  // Trimmed first, because the pattern leaves no room for a final line break.
  std::string text(strs::trim(body));
  if (!std::regex_match(text, publishedVersionRe())) {
    errs::raisef(
        "{} returned {}, which is not a version (a proxy or captive portal answering instead of the Console looks "
        "exactly like this)",
        url, strs::quote(strs::clip(text, 80)));
  }
  // The pattern checks shape alone and allows digit runs of any length, so the parser's verdict is
  // needed too.
  auto [v, ok] = apiclient::ParseVersion(text);
  if (!ok) errs::raisef("{} returned {}, which is not a version", url, strs::quote(text));
  return {text, v};
}

std::string fetchArtifactDigest(const ctx::Context& c, const apiclient::DistAPI& api, const std::string& version) {
  std::string url = api.url({version, "release.json"});
  std::string body;
  if (errs::Error err = errs::capture([&] { body = api.ReleaseJSON(c, version); })) {
    errs::raise(errs::Error::wrap(
        err.message() + " (a Console mid-deploy publishes version.txt before the tree; retry in a minute)", err));
  }
  apiclient::ReleaseManifest m;
  if (errs::Error err = errs::capture([&] { jsonio::unmarshal(body, m); })) {
    errs::raise(errs::Error::wrap(
        fmt::format("{} is not JSON: {} (body starts {})", url, err.message(), strs::clip(body, 80)), err));
  }
  if (m.Artifacts.empty()) errs::raisef("{} has no artifacts", url);
  std::string key = apiclient::distPlatform() + "/halvanectl";
  auto it = m.Artifacts.find(key);
  if (it == m.Artifacts.end()) {
    // A set lists a platform once even when it has several artifacts, and in sorted order. Keys
    // without a slash, or with nothing before it, name no platform and are left out.
    std::set<std::string> platforms;
    for (const auto& [k, _] : m.Artifacts) {
      size_t slash = k.find('/');
      if (slash != std::string::npos && slash > 0) platforms.insert(k.substr(0, slash));
    }
    errs::raisef("{} publishes {} for {}, but nothing for {}", api.Base(), version,
                 strs::join(std::vector<std::string>(platforms.begin(), platforms.end()), ", "), apiclient::distPlatform());
  }
  std::string value;
  // A value that is not a JSON string is shown as it was sent.
  if (jsonio::Raw raw = it->second; errs::capture([&] { jsonio::unmarshal(raw.text, value); })) value = raw.text;
  std::smatch mt;
  if (!std::regex_match(value, mt, digestRe())) {
    errs::raisef("{}: artifacts[\"{}\"] is {}, not sha256:<64 hex>", url, key, strs::clip(value, 80));
  }
  // The match refers into value, so the digits are copied out before value goes away.
  return mt[1].str();
}

std::string downloadVerified(const ctx::Context& c, const apiclient::DistAPI& api, const std::string& version,
                             const std::string& wantHex, const std::string& dir, uint64_t maxBytes) {
  std::string plat = apiclient::distPlatform();
  std::string url = api.url({version, plat, "halvanectl"});

  // Owns the file from the moment path and fd are set, so every throw below closes and removes it.
  TempFile tmp;
  // 0600 until verified: nobody runs a half-written or unchecked file.
  fsys::NewTemp made;
  if (errs::Error e = errs::capture([&] { made = fsys::createTemp(dir, ".halvanectl-update-"); })) {
    errs::raise(errs::Wrap(fmt::format("downloading {}", url), e));
  }
  tmp.path = std::move(made.path);
  tmp.fd = made.fd;

  tlsutil::Sha256 sum;
  // Counts the refused chunk as well, which is how the check after the transfer learns that the
  // limit was passed. With maxBytes 10 and chunks of 6 and 5 bytes, got becomes 11 and the second
  // chunk is neither hashed nor written.
  uint64_t got = 0;
  errs::Error writeErr;
  errs::Error err = errs::capture([&] {
    api.stream(c, {version, plat, "halvanectl"}, std::chrono::seconds(300), [&](std::string_view chunk) {
      got += chunk.size();
      if (got > maxBytes) return false;  // read one byte over the limit, no further
      sum.add(chunk);
      // A write may take only part of the chunk, so the rest is offered again until nothing is
      // left.
      while (!chunk.empty()) {
        ssize_t n = ::write(tmp.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno and would repeat forever, so it is reported as an I/O error.
        if (n <= 0) {
          writeErr = fsys::osError("write", tmp.path, n < 0 ? errno : EIO);
          return false;
        }
        chunk.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    });
  });
  // A chunk is hashed before it is written, so the digest could match although the file is short.
  // The write error must therefore be carried over even when the stream call itself raised
  // nothing.
  if (!err && writeErr) err = writeErr;
  // The bytes reach the disk before the rename can make them the program.
  if (!err && ::fsync(tmp.fd) != 0) err = fsys::osError("sync", tmp.path, errno);
  if (!err) {
    int fd = tmp.fd;
    // Cleared before the close, so that the destructor does not close the same number again, even
    // if this close fails.
    tmp.fd = -1;
    if (::close(fd) != 0) err = fsys::osError("close", tmp.path, errno);
  }
  if (err) {
    // A failure once bytes were flowing is the copy's, not the request's.
    if (writeErr || (got > 0 && !errs::as<apiclient::DistStatus>(err))) {
      errs::raise(errs::Wrap(fmt::format("downloading {}", url), writeErr ? writeErr : err));
    }
    errs::raise(err);
  }
  // Comes before the digest check: the chunk that crossed the limit was not hashed, so a mismatch
  // would be reported in place of the real cause.
  if (got > maxBytes) errs::raisef("{} is larger than {} bytes, which is not a halvanectl", url, maxBytes);
  std::string gotHex = sum.hex();
  if (gotHex != wantHex) {
    errs::raisef(
        "{} does not match the sha256 in that release's manifest (want {}, got {}): the download was deleted and "
        "nothing was executed. Retry once - a Console being deployed can change the bytes under you; if it persists, "
        "report it to whoever operates that Console",
        url, wantHex, gotHex);
  }
  // The file becomes executable only now that its digest has matched.
  if (::chmod(tmp.path.c_str(), 0755) != 0) errs::raise(fsys::osError("chmod", tmp.path, errno));
  // Set after the last step that can fail; from here the caller owns the file.
  tmp.keep = true;
  return tmp.path;
}

}  // namespace selfupdate
