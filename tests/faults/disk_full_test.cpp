// A write that cannot complete (a full file system, or a file size limit
// standing in for one where mounting is not allowed) is a clear error, and
// the old file stays as it was with no temporary file left beside it.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "child.h"
#include "testkit/files.h"
#include "testkit/runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

std::string slurp(const fs::path& p) { return testkit::slurp(p.string()); }

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::function<void()>& setup = {}) {
  faults::Child c = faults::start(HALVANECTL_BIN, args, env, true, setup);
  Outcome o;
  o.err = faults::drain(c.errFd);
  int st = faults::wait(c.pid);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

struct Case {
  const char* name;
  std::vector<std::string> before, change;
  const char* file;
};

const Case kCases[] = {
    {"config set", {"config", "set", "console", "http://127.0.0.1:1"},
     {"config", "set", "console", "http://127.0.0.1:2/a-longer-address-than-the-limit-allows"}, "config.json"},
    {"login", {"login", "-no-verify", "-token", "hvt_old"},
     {"login", "-no-verify", "-token", "hvt_new_token_longer_than_the_file_size_limit_allows"}, "token"},
};

TEST(FullDisk, FileSizeLimitIsAClearErrorAndKeepsTheOldFile) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    testkit::Sandbox box;
    auto env = box.baseEnv();
    ASSERT_EQ(run(k.before, env).status, 0);
    fs::path file = fs::path(box.configDir()) / k.file;
    std::string old = slurp(file);
    auto names = listing(box.configDir());

    Outcome o = run(k.change, env, [] {
      rlimit lim{8, 8};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      ::signal(SIGXFSZ, SIG_IGN);
    });
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, StartsWith("halvanectl: write " + box.configDir() + "/."));
    EXPECT_THAT(o.err, HasSubstr("file too large"));
    EXPECT_EQ(slurp(file), old);
    EXPECT_EQ(listing(box.configDir()), names) << "a temporary file was left behind";
  }
}

// The same on a real full file system: a small tmpfs in a mount namespace
// of its own, which needs the right to mount (root, or a user namespace).
// The scenario runs in a child process, since only it sees the mount; it
// answers with one JSON report.
json fullTmpfs(const testkit::Sandbox& box, const Case& k) {
  int p[2];
  if (::pipe(p) != 0) return {{"skip", "pipe"}};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    auto report = [&](const json& j) {
      std::string s = j.dump();
      (void)!::write(p[1], s.data(), s.size());
      ::_exit(0);
    };
    const std::string dir = box.configDir();
    if (::unshare(CLONE_NEWNS) != 0) report({{"skip", "unshare: " + std::string(strerror(errno))}});
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      report({{"skip", "mount: " + std::string(strerror(errno))}});
    }
    auto env = box.baseEnv();
    Outcome before = run(k.before, env);
    if (before.status != 0) report({{"error", "setup run failed: " + before.err}});
    std::string old = slurp(fs::path(dir) / k.file);
    auto names = listing(dir);
    {
      // Fill the file system to the last byte.
      std::ofstream fill(fs::path(dir) / "filler", std::ios::binary);
      std::string block(4096, 'x');
      while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
      }
    }
    names.push_back("filler");
    std::sort(names.begin(), names.end());
    Outcome o = run(k.change, env);
    report({{"status", o.status},
            {"err", o.err},
            {"old_kept", slurp(fs::path(dir) / k.file) == old},
            {"same_files", listing(dir) == names}});
  }
  ::close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  ::close(p[0]);
  faults::wait(pid);
  return json::parse(out, nullptr, false);
}

TEST(FullDisk, FullFileSystemIsAClearErrorAndKeepsTheOldFile) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    testkit::Sandbox box;
    json r = fullTmpfs(box, k);
    if (r.contains("skip")) GTEST_SKIP() << "no private tmpfs here: " << r["skip"].get<std::string>();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    ASSERT_TRUE(r.is_object()) << "the child sent no report";
    EXPECT_EQ(r["status"], 1);
    std::string err = r["err"];
    EXPECT_THAT(err, StartsWith("halvanectl: write " + box.configDir() + "/."));
    EXPECT_THAT(err, HasSubstr("no space left on device"));
    EXPECT_TRUE(r["old_kept"].get<bool>());
    EXPECT_TRUE(r["same_files"].get<bool>()) << "a temporary file was left behind";
  }
}

}  // namespace
