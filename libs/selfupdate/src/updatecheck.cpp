/*
 * Keeps the state of a once-a-day update check in a cache directory and can start a program
 * detached from its caller. The schedule lives in the modification time of a stamp file, which
 * touchUpdateStamp sets and updateCheckDue reads; the text inside is not read back here. The log
 * sits beside the stamp, and failing to write it is not reported, whereas a stamp that cannot be
 * written raises.
 */
#include "selfupdate/updatecheck.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>

#include "errs/error.h"
#include "fsys/fsys.h"
#include "strs/strs.h"
#include "timefmt/timefmt.h"

namespace selfupdate {

namespace {

constexpr off_t kLogMax = 65536;

std::string stampPath(const std::string& dir) { return fsys::joinPath(dir, "update-check"); }

// The first cast drops the fraction and the second only restores the finer type for the formatter,
// so the text ends in whole seconds.
std::string utc(TimePoint t) {
  return timefmt::formatRFC3339(std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::time_point_cast<std::chrono::seconds>(t)));
}

}  // namespace

// A variable set to an empty string counts as unset. HALVANE_CACHE_DIR is used as it stands, while
// the other two get a "halvane" directory below them.
std::string cacheDir(const Getenv& getenv) {
  if (auto d = getenv("HALVANE_CACHE_DIR"); !d.empty()) return d;
  if (auto x = getenv("XDG_CACHE_HOME"); !x.empty()) return fsys::joinPath(x, "halvane");
  if (auto h = getenv("HOME"); !h.empty()) return fsys::joinPath(fsys::joinPath(h, ".cache"), "halvane");
  errs::raise("cannot locate a cache directory: HOME is unset");
}

bool updateCheckDue(const std::string& dir, TimePoint now) {
  struct stat st {};
  std::string path = stampPath(dir);
  // stat needs no read permission on the file itself, so access is asked separately; a missing or
  // unreadable stamp counts as due.
  if (::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) return true;
  auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                     std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  auto age = now - std::chrono::time_point_cast<std::chrono::system_clock::duration>(mtime);
  // A stamp 30 seconds ahead of now is tolerated, but one two minutes ahead makes the check due,
  // so setting the clock back cannot hold checks off until it catches up.
  return age >= std::chrono::hours(24) || age < -std::chrono::minutes(1);
}

void touchUpdateStamp(const std::string& dir, TimePoint now) {
  fsys::mkdirAll(dir, 0755);
  std::string path = stampPath(dir);
  // The write has to come before utimensat, because it gives the file the real current time
  // instead of now.
  fsys::writeFileAtomic(path, utc(now) + "\n", 0644);
  auto since = now.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(secs.count());
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  // A stamp whose times could not be set still rate-limits from now on.
  (void)::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

void appendUpdateLog(const std::string& dir, const std::string& message, TimePoint now) {
  if (dir.empty()) return;
  if (errs::capture([&] { fsys::mkdirAll(dir, 0755); })) return;
  std::string path = fsys::joinPath(dir, "update.log");
  struct stat st {};
  // The size is tested before appending, so a file of exactly 65536 bytes is kept and still grows
  // by one entry; the next call then deletes it.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kLogMax) ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string one = message;
  // "first\nsecond line  \n" becomes "first second line": newlines turn into blanks, then trailing
  // white space goes.
  for (char& ch : one) {
    if (ch == '\n') ch = ' ';
  }
  while (!one.empty() && (one.back() == ' ' || one.back() == '\t' || one.back() == '\r')) one.pop_back();
  std::string line = utc(now) + " " + one + "\n";
  // One write, so lines of two runs at once do not interleave.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

// argv and envp only point into the caller's strings, which outlive the call. exe is taken as a
// path without a PATH search, and env is the child's whole environment, not an addition to the
// present one.
void spawnDetached(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // With all three on /dev/null the child cannot write to the user's terminal or hold the caller's
  // output pipes open.
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Its own session: no controlling terminal, and the user's ctrl-c or a
  // closed terminal does not reach it. Signals come back to their defaults.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) errs::raise(fsys::osError("start", exe, rc));
}

}  // namespace selfupdate
