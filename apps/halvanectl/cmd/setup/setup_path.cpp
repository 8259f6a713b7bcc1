#include "setup_path.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>

#include "errs/error.h"
#include "fsys/fsys.h"
#include "strs/strs.h"

namespace cli {

namespace {

using agenthost::stepState;

std::string resolved(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return p;
  std::string out(r);
  ::free(r);
  return out;
}

bool onPath(const std::string& dir, const std::string& path) {
  std::string want = resolved(dir);
  for (const std::string& e : strs::split(path, ":")) {
    // A relative entry (".", "bin") names a different directory in every
    // directory a shell is started in: it only looks like the right one
    // from here.
    if (e.empty() || e[0] != '/') continue;
    if (e == dir || resolved(e) == want) return true;
  }
  return false;
}

std::string shellRCFile(const Environ& getenv) {
  std::string home = agenthost::homeDir(getenv);
  std::string shell = fsys::baseName(getenv("SHELL"));
  std::vector<std::string> candidates;
  if (shell == "zsh") {
    candidates = {".zshrc"};
  } else if (shell == "bash") {
    candidates = {".bashrc", ".bash_profile", ".profile"};
  } else if (shell == "fish") {
    errs::raise("this is fish; run `fish_add_path <dir>` yourself");
  } else {
    candidates = {".profile", ".bashrc"};
  }
  for (const auto& c : candidates) {
    struct stat st {};
    if (::stat(fsys::joinPath(home, c).c_str(), &st) == 0) return fsys::joinPath(home, c);
  }
  return fsys::joinPath(home, candidates.front());
}

std::string caseLine(const std::string& dir) {
  return fmt::format("case \":$PATH:\" in *\":{0}:\"*) ;; *) PATH=\"{0}:$PATH\" ;; esac\n", dir);
}

// Inside the double quotes of the block these would be run or expanded by
// every new shell, so such a directory is never written there.
bool unsafeForShell(const std::string& dir) { return dir.find_first_of("\"$`\\\n") != std::string::npos; }

std::string singleQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

PathOutcome setupPATHFor(const std::string& exe, const Environ& getenv,
                         const std::function<bool(const std::string& question)>& ask) {
  std::string dir = fsys::dirName(exe);
  if (onPath(dir, getenv("PATH"))) return {stepState::ok, dir + " is on PATH"};
  std::string rc;
  if (errs::Error err = errs::capture([&] { rc = shellRCFile(getenv); })) {
    return {stepState::skipped, fmt::format("{} is not on PATH; {}", dir, err.message())};
  }
  std::string shortRC = agenthost::shortPath(rc, getenv);
  if (unsafeForShell(dir)) {
    return {stepState::skipped,
            fmt::format("{} is not on PATH, and its name holds a character that a shell would expand or run "
                        "(\", $, `, \\ or a line break), so {} was left alone; add this line to it yourself: export PATH={}:\"$PATH\"",
                        strs::quote(dir), shortRC, singleQuoted(dir))};
  }
  std::string block = fmt::format("\n{}\n{}export PATH\n", kPathMarker, caseLine(dir));
  std::string current;
  (void)errs::capture([&] { current = fsys::readFile(rc); });
  // Only a block for this directory counts: one for another install does
  // not put this one on PATH.
  if (current.find(std::string(kPathMarker) + "\n" + caseLine(dir)) != std::string::npos) {
    return {stepState::ok, fmt::format("{} already adds {} (open a new shell)", shortRC, dir)};
  }
  if (!ask(fmt::format("{} is not on your PATH. Add it to {}?", dir, shortRC))) {
    return {stepState::skipped, fmt::format("declined; add {} to PATH yourself, or use the full path {}", dir, exe)};
  }
  errs::Error err = errs::capture([&] {
    int fd = ::open(rc.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) errs::raise(fsys::osError("open", rc, errno));
    ssize_t n = ::write(fd, block.data(), block.size());
    int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(block.size())) errs::raise(fsys::osError("write", rc, n < 0 ? e : EIO));
  });
  if (err) return {stepState::skipped, fmt::format("could not edit {}: {}", shortRC, err.message())};
  return {stepState::changed, fmt::format("added {} to {} (open a new shell)", dir, shortRC)};
}

}  // namespace cli
