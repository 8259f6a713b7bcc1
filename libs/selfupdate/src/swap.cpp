// Where the executable is, whether it is ours to replace, and the swap.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <chrono>

#include "fsys/fsys.h"
#include "internal.h"
#include "selfupdate/selfupdate.h"
#include "strs/strs.h"
#include "urlx/url.h"
#include "urlx/loopback.h"

namespace selfupdate {

// readlink writes no terminator, so the string is built from the returned length. If the running
// file has been deleted, Linux appends " (deleted)" to the link text, realpath then normally finds
// nothing and the error is raised.
std::string resolveExecutable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) {
    errs::raise(errs::Wrap("cannot locate this binary to replace it", fsys::osError("readlink", "/proc/self/exe", errno)));
  }
  std::string path(buf, static_cast<size_t>(n));
  // With a null second argument realpath allocates the result, which is copied into a string and
  // freed.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) errs::raise(errs::Wrap(fmt::format("cannot resolve {}", path), fsys::osError("realpath", path, errno)));
  std::string out(real);
  ::free(real);
  return out;
}

// Gives the reason why another tool owns the file, or nullopt when it may be replaced. The test is
// on path text alone, so exe should be the resolved path: a Homebrew link in a bin directory does
// not contain "/Cellar/".
std::optional<std::string> managedBy(const std::string& exe, const std::string& cacheDir) {
  if (exe.find("/Cellar/") != std::string::npos) {
    return "this halvanectl was installed by Homebrew, which owns the file: run `brew upgrade halvane/tap/halvanectl` "
           "instead";
  }
  if (exe.find(".app/Contents/") != std::string::npos) {
    return "this halvanectl ships inside Quillon.app, which is updated as one bundle: update the Terminal instead "
           "(Quillon > Check for Updates)";
  }
  if (!cacheDir.empty()) {
    // Exactly one slash ends the prefix: "/c" and "/c/" both become "/c/", which matches
    // "/c/npx/halvanectl" but not "/cache/halvanectl".
    std::string prefix(strs::trimRight(cacheDir, "/"));
    prefix += '/';
    if (strs::hasPrefix(exe, prefix)) {
      return "this halvanectl was downloaded by the npx shim into its cache, which re-resolves the published version "
             "on every start: nothing to update here";
    }
  }
  return std::nullopt;
}

// Returns quietly for https to any host and for http to a loopback host. An unparsable URL raises
// the parser's own error.
void requireSafeConsole(const std::string& console) {
  urlx::URL u;
  if (errs::Error err = urlx::parse(console, &u)) errs::raise(err);
  if (u.scheme == "https") return;
  if (u.scheme == "http" && urlx::isLoopbackHost(u.hostname())) return;
  if (u.scheme == "http") {
    errs::raisef(
        "refusing to update from {}: it is plain http on an address outside this machine, so anyone on the path could "
        "swap the manifest and the executable together; use the Console's https address",
        console);
  }
  errs::raisef("refusing to update from {}: not an https address", strs::quote(console));
}

// rename replaces the name in one step, but only within one file system, so verified has to lie on
// the same one as exe. A failed rename deletes verified.
void swapIn(const std::string& verified, const std::string& exe) {
  if (::rename(verified.c_str(), exe.c_str()) != 0) {
    // unlink may overwrite errno, so the cause of the failed rename is kept first.
    int e = errno;
    ::unlink(verified.c_str());
    errs::raise(fsys::osError("rename", verified, e));
  }
  // The new directory entry survives a crash right after this returns.
  int d = ::open(fsys::dirName(exe).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The swap has already happened here, so a directory that cannot be opened or synced is not
  // reported as a failed update.
  if (d >= 0) {
    (void)::fsync(d);
    ::close(d);
  }
}

// Downloads that a killed run left behind; a day's age keeps a run that is
// still going elsewhere out of reach.
void removeStaleDownloads(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  auto now = std::chrono::system_clock::now();
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (!strs::hasPrefix(name, ".halvanectl-update-")) continue;
    std::string path = fsys::joinPath(dir, name);
    struct stat st {};
    // lstat does not follow links, so a symlink with the right prefix is skipped, as is a
    // directory.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file last modified 25 hours ago goes, one from 23 hours ago stays, and a time in the
    // future gives a negative age and stays too.
    if (now - std::chrono::system_clock::from_time_t(st.st_mtime) >= std::chrono::hours(24)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace selfupdate
