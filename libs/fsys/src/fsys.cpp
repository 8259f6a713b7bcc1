/*
 * Wraps POSIX file calls so that failures are raised as "op path: reason" errors built by osError,
 * which keeps the errno for matching against ErrNotExist. Reads and writes loop over short
 * transfers and start again after EINTR. An atomic write runs in a fixed order: create a temporary
 * file beside the target, set its mode, write, sync, close, rename. Guard objects close the
 * descriptor and unlink the temporary file when a step throws.
 */
#include "fsys/fsys.h"
#include "fsys/tempfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "strs/strs.h"

namespace fsys {

const errs::Error ErrNotExist = errs::Error::sentinel("file does not exist");

namespace {
class OSError : public errs::Payload {
public:
  OSError(std::string msg, int err) : msg_(std::move(msg)), err_(err) {}
  std::string message() const override { return msg_; }
  // The match rests on the errno, not on the text, so a change of wording or path does not affect
  // it.
  bool is(const errs::Error& s) const override { return err_ == ENOENT && s.same(ErrNotExist); }

private:
  std::string msg_;
  int err_;
};

std::string reason(int err) {
  std::string r = std::strerror(err);
  // Lowers a leading capital unless a second capital follows, as in an acronym: "Permission
  // denied" becomes "permission denied".
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z' && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) {
    r[0] = static_cast<char>(r[0] - 'A' + 'a');
  }
  return r;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

errs::Error osError(std::string_view op, std::string_view path, int err) {
  std::string m(op);
  // "read: ..." for a descriptor with no name, "open /p: ..." for a file.
  if (!path.empty()) {
    m += " ";
    m += path;
  }
  m += ": ";
  m += reason(err);
  return errs::Error::withPayload(std::make_shared<OSError>(std::move(m), err));
}

std::string readFd(int fd, size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    // Never asks for more than is left: with a limit of 10000, a full first read of 8192 leaves
    // 1808 for the next.
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      errs::raise(osError("read", "", errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string readFile(const std::string& path, std::optional<size_t> limit) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) errs::raise(osError("open", path, errno));
  std::string out;
  struct stat st {};
  // The size is only a hint for the reserve. The loop reads until end of input, so files that
  // report size zero, as many under /proc do, still come whole.
  if (::fstat(f.fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  size_t max = limit.value_or(SIZE_MAX);
  while (out.size() < max) {
    ssize_t n = ::read(f.fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      errs::raise(osError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Climbs until a parent exists, then creates on the way back: with only /a present, /a/b/c makes
// /a/b first. The climb ends at "/" or ".", which are their own dirName.
void mkdirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    errs::raise(osError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirName(dir);
  if (parent != dir) mkdirAll(parent, mode);
  // EEXIST passes because someone else may have made the directory since the stat.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) errs::raise(osError("mkdir", dir, errno));
}

NewTemp createTemp(const std::string& dir, const std::string& prefix) {
  // One generator per thread needs no lock. O_EXCL is what guarantees a fresh file; the random
  // digits only make clashes rare.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  NewTemp t;
  for (int tries = 0; tries < 100 && t.fd < 0; ++tries) {
    t.path = joinPath(dir, prefix + std::to_string(rng() % 10000000000ULL));
    t.fd = ::open(t.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t.fd < 0 && errno != EEXIST) errs::raise(osError("open", t.path, errno));
  }
  if (t.fd < 0) errs::raise(osError("open", t.path, EEXIST));
  return t;
}

void writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                     std::optional<std::string> tmpPrefix) {
  NewTemp t = createTemp(dirName(path), tmpPrefix ? *tmpPrefix : "." + baseName(path) + "-");
  const std::string& tmp = t.path;
  Fd f{t.fd};
  bool done = false;
  // Declared after t and f, so it is destroyed first, while the path it refers to still exists.
  struct Cleanup {
    const std::string& tmp;
    bool& done;
    ~Cleanup() {
      if (!done) ::unlink(tmp.c_str());
    }
  } cleanup{tmp, done};
  // fchmod sets mode exactly, where the mode given to open is narrowed by the umask.
  if (::fchmod(f.fd, mode) != 0) errs::raise(osError("chmod", tmp, errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(f.fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      errs::raise(osError("write", tmp, errno));
    }
    off += static_cast<size_t>(n);
  }
  // Synced before the rename, so that the final name does not come to point at data that has not
  // reached the disk.
  if (::fsync(f.fd) != 0) errs::raise(osError("sync", tmp, errno));
  int fd = f.fd;
  // The guard lets go before close, so a failing close does not lead to a second one on a number
  // that may be in use again.
  f.fd = -1;
  if (::close(fd) != 0) errs::raise(osError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) errs::raise(osError("rename", tmp, errno));
  done = true;
}

bool removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  errs::raise(osError("remove", path, errno));
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // The root keeps its only slash: "/" and "b" give "/b", not "//b".
  if (out != "/") out += '/';
  out += b;
  return out;
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t k = path.rfind('/');
  // A path of only slashes gives an empty name.
  return std::string(k == std::string_view::npos ? path : path.substr(k + 1));
}

std::string dirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t k = path.rfind('/');
  if (k == std::string_view::npos) return ".";
  if (k == 0) return "/";
  return std::string(path.substr(0, k));
}

bool isCharDevice(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(strs::trim(v)) : std::string();
}

}  // namespace fsys
