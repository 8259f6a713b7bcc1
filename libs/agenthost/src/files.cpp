/*
 * Merges a change into a JSON file that another program owns, and finds and shortens the paths
 * used on the way. mergeJSONFile resolves links, reads and checks the text, applies the callback
 * to the parsed object and compares serialised forms before it writes, so a refusal or an empty
 * change leaves the disk as it was. Paths in messages go through shortPath, which relies on
 * homeDir and gives the path back unchanged when that throws.
 */
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cerrno>

#include "agenthost/agenthost.h"
#include "errs/error.h"
#include "fsys/fsys.h"
#include "jsonio/scanner.h"
#include "strs/strs.h"

namespace agenthost {

const char* toString(stepState s) {
  switch (s) {
    case stepState::ok:
      return "ok";
    case stepState::changed:
      return "changed";
    case stepState::skipped:
      return "skipped";
  }
  return "skipped";
}

std::string homeDir(const Getenv& getenv) {
  if (std::string h(strs::trim(getenv("HOME"))); !h.empty()) return h;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    if (std::string h(strs::trim(pw->pw_dir)); !h.empty()) return h;
  }
  errs::raise("cannot locate your home directory (HOME is unset)");
}

bool dirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string shortPath(const std::string& path, const Getenv& getenv) {
  std::string home;
  if (errs::capture([&] { home = homeDir(getenv); })) return path;
  std::string h(strs::trimRight(home, "/"));
  // The added slash stops /home/ann from matching /home/annex. A home of "/" is trimmed to nothing
  // and shortens no path.
  if (h.empty() || !strs::hasPrefix(path, h + "/")) return path;
  std::string rel = path.substr(h.size() + 1);
  if (rel.empty() || strs::hasPrefix(rel, "..")) return path;
  return "~/" + rel;
}

bool mergeJSONFile(const std::string& path, unsigned newMode, const std::function<void(nlohmann::json&)>& change) {
  // A link to the real file (a dotfiles checkout) stays a link: the file it
  // points at is the one edited.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    ::free(real);
  }
  std::string before;
  bool existed = true;
  errs::Error readErr = errs::capture([&] { before = fsys::readFile(target); });
  if (readErr) {
    // Only a missing file may count as empty. Going on after, say, a permission error would
    // replace contents that were never read.
    if (!errs::is(readErr, fsys::ErrNotExist)) errs::raise(readErr);
    existed = false;
  }
  mode_t mode = static_cast<mode_t>(newMode);
  if (existed) {
    struct stat st {};
    // These files often hold other servers' keys: their mode is kept.
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }

  nlohmann::json doc = nlohmann::json::object();
  if (!strs::trim(before).empty()) {
    if (jsonio::nestsTooDeep(before)) {
      errs::raisef("{} is not valid JSON (nesting deeper than {} levels): fix or move it aside, then retry", path,
                   jsonio::kMaxDepth);
    }
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(before);
    } catch (const nlohmann::json::exception& e) {
      errs::raisef("{} is not valid JSON ({}): fix or move it aside, then retry", path, e.what());
    }
    // null matches neither branch, so doc stays the empty object.
    if (parsed.is_object()) {
      doc = std::move(parsed);
    } else if (!parsed.is_null()) {
      std::string kind = parsed.type_name();
      errs::raisef("{} is not valid JSON (it holds {} {}, not an object): fix or move it aside, then retry", path,
                   kind == "array" ? "an" : "a", kind);
    }
  }
  // Objects keep their keys sorted, so layout and key order do not count as a change: {"b":1,
  // "a":2} and {"a":2,"b":1} serialise alike.
  std::string was = doc.dump();
  change(doc);
  std::string now;
  try {
    // dump throws on a string that is not valid UTF-8, which change may have put in.
    now = doc.dump();
  } catch (const nlohmann::json::exception& e) {
    errs::raisef("{}: {}", path, e.what());
  }
  if (now == was) return false;

  if (existed) {
    std::string bak = target + ".bak";
    struct stat st {};
    // lstat also finds a dangling link, which is then left alone. The backup comes before the
    // replacement, so if it throws the original is still in place.
    if (::lstat(bak.c_str(), &st) != 0 && errno == ENOENT) fsys::writeFileAtomic(bak, before, mode);
  }
  fsys::writeFileAtomic(target, doc.dump(2) + "\n", mode);
  return true;
}

}  // namespace agenthost
