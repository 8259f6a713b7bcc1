// The self-update command's flow: compare, refuse what is not ours, ask,
// fetch, verify, swap.
#include <unistd.h>

#include <fmt/core.h>

#include "apiclient/dist.h"
#include "fsys/fsys.h"
#include "fsys/tempfile.h"
#include "internal.h"
#include "selfupdate/selfupdate.h"
#include "strs/strs.h"

namespace selfupdate {

namespace {

// Tries the directory, not the executable, because a rename needs the right to change directory
// entries. Throws when no file can be created there.
void checkWritable(const std::string& dir) {
  fsys::NewTemp t = fsys::createTemp(dir, ".halvanectl-writecheck-");
  ::close(t.fd);
  ::unlink(t.path.c_str());
}

// Flushed at once so that the text is not held back in a buffer.
void say(std::ostream& out, const std::string& s) {
  out << s;
  out.flush();
}

}  // namespace

// The steps run from cheap to costly: the address is checked before any request, and every refusal
// and the question come before the download. Until swapIn the executable is untouched, so a throw
// or return before it leaves the old program in place.
void runSelfUpdate(const ctx::Context& c, const Request& r) {
  requireSafeConsole(r.console);
  apiclient::DistAPI dist(r.console, r.current);
  Published pub = fetchPublishedVersion(c, dist);

  auto [cur, ok] = apiclient::ParseVersion(r.current);
  // Without a version of its own the program cannot tell whether it is older. A check just reports
  // that, while an update fails.
  if (!ok) {
    if (r.check) {
      say(r.out, fmt::format("this build reports {}, so there is nothing to compare; {} publishes {}\n",
                             strs::quote(r.current), r.console, pub.text));
      return;
    }
    errs::raisef(
        "this build reports {}: it was not built from a release, so it carries no version to compare with the {} "
        "that {} publishes. Build it with a version set (cmake -DHALVANECTL_VERSION={}), or install a released "
        "binary instead",
        strs::quote(r.current), pub.text, r.console, pub.text);
  }
  // Strictly less, so an equal or newer build is never replaced.
  bool older = cur.CompareCore(pub.version) < 0;
  // A check ends before managedBy and the write test, so it also works for copies that may not be
  // replaced.
  if (r.check) {
    if (older) {
      say(r.out, fmt::format("halvanectl {} is older than {}, which publishes {}: run `{} self-update`\n",
                             r.current, r.console, pub.text, r.prog));
    } else {
      say(r.out, fmt::format("halvanectl {} is current; {} publishes {}\n", r.current, r.console, pub.text));
    }
    return;
  }
  if (!older) {
    say(r.out, fmt::format("halvanectl {} is already current ({} publishes {})\n", r.current, r.console, pub.text));
    return;
  }

  if (auto why = managedBy(r.exe, r.cacheDir)) {
    errs::raisef("{} publishes {} and this is {}, but {}", r.console, pub.text, r.current, *why);
  }
  std::string dir = fsys::dirName(r.exe);
  if (errs::Error err = errs::capture([&] { checkWritable(dir); })) {
    errs::raise(errs::Error::wrap(
        fmt::format("{} publishes {} and this is {}, but {} is not writable by this user ({}): reinstall with `curl "
                    "-fsSL {}/install-cli.sh | sh`, or re-run this with sudo",
                    r.console, pub.text, r.current, dir, err.message(), r.website),
        err));
  }
  if (!r.yes && !r.background) {
    // A request without a confirm function counts as a yes.
    bool go = !r.confirm ||
              r.confirm(fmt::format("update halvanectl {} -> {} from {}?", r.current, pub.text, r.console));
    if (!go) {
      say(r.out, "canceled\n");
      return;
    }
  }
  // The same version text selects the manifest and the executable, so the digest belongs to the
  // file being fetched.
  std::string want = fetchArtifactDigest(c, dist, pub.text);
  removeStaleDownloads(dir);
  // Downloads into the executable's own directory, which the atomic rename in swapIn relies on.
  std::string verified = downloadVerified(c, dist, pub.text, want, dir, r.maxExecutable);
  swapIn(verified, r.exe);
  say(r.out, fmt::format("updated halvanectl {} -> {} ({})\n", r.current, pub.text, r.exe));
}

}  // namespace selfupdate
