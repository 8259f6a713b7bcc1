// Self-update against the Console emulator's distribution tree: the swap on
// success, and on every failure an executable left byte for byte as it was
// with no download left behind.
#include "selfupdate/selfupdate.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apiclient/dist.h"
#include "devconsole/server.h"
#include "testkit/files.h"
#include "testkit/server.h"

namespace {

namespace fs = std::filesystem;

using testkit::slurp;

// Sorted because directory iteration has no fixed order. Names starting with a dot are listed too,
// so a leftover download shows up in a comparison.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own directory tree with an old executable in it and its own Console emulator
// publishing 0.15.0. The default request claims to be 0.14.7, so running it unchanged is a real
// update; tests alter the request or the published tree to reach the other outcomes.
class SelfUpdate : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/selfupdate-test-XXXXXX";
    // mkdtemp fills in the X characters in place, so the template must be a writable array and not
    // a string literal.
    root_ = ::mkdtemp(tmpl);
    bin_ = root_ + "/bin";
    fs::create_directories(bin_);
    exe_ = bin_ + "/halvanectl";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the mode is set.
    std::ofstream(exe_) << kOld;
    fs::permissions(exe_, fs::perms(0755));
    console_.dist()->Version = "0.15.0";
    console_.start();
  }
  void TearDown() override { fs::remove_all(root_); }

  // A stream cannot be copied, so the request refers to the caller's out, which has to outlive it.
  // With yes set the run does not need the empty confirm.
  selfupdate::Request request(std::ostream& out, std::string current = "0.14.7") {
    return selfupdate::Request{.out = out,
                               .console = console_.baseURL(),
                               .exe = exe_,
                               .current = std::move(current),
                               .yes = true,
                               .cacheDir = root_ + "/cache",
                               .website = "https://example.test",
                               .confirm = {}};
  }
  // Turns a raised failure into a return value. The output is handed over after a failure too,
  // holding whatever was printed until then.
  errs::Error update(std::string* out = nullptr, std::string current = "0.14.7") {
    std::ostringstream o;
    errs::Error err = errs::capture([&] { selfupdate::runSelfUpdate(ctx::background(), request(o, current)); });
    if (out) *out = o.str();
    return err;
  }
  // The paths asked of the Console since its start or the last clearRequests, so a test can pin
  // exactly how far a run got.
  std::vector<std::string> targets() {
    std::vector<std::string> t;
    for (const auto& r : console_.requests()) t.push_back(r.target);
    return t;
  }
  // The content check catches a changed executable, and the listing catches a download left beside
  // it.
  void expectUntouched() {
    EXPECT_EQ(slurp(exe_), kOld);
    EXPECT_EQ(names(bin_), std::vector<std::string>{"halvanectl"});
  }

  static constexpr const char* kOld = "#!/bin/sh\necho old\n";
  std::string root_, bin_, exe_;
  // The emulator has a token configured, so the check that /dist requests carry no authorization
  // is made against a Console that does use one.
  devconsole::Server console_{[] {
    devconsole::Options o;
    o.token = "tok";
    return o;
  }()};
};

TEST_F(SelfUpdate, ReplacesTheExecutableWithTheVerifiedDownload) {
  std::string out;
  // The streamed message is evaluated only when the assertion fails, so a passing test does not
  // run a second update and the request list below holds one run.
  ASSERT_FALSE(update(&out)) << update().message();
  EXPECT_EQ(out, "updated halvanectl 0.14.7 -> 0.15.0 (" + exe_ + ")\n");
  EXPECT_EQ(slurp(exe_), devconsole::distScript("0.15.0"));
  // The new file must be executable like the one it replaces.
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(names(bin_), std::vector<std::string>{"halvanectl"});
  std::string plat = apiclient::distPlatform();
  // The exact list fixes the order: the version first, then that version's manifest, which has the
  // digest, then the executable for this platform.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/dist/version.txt", "/dist/0.15.0/release.json",
                                                 "/dist/0.15.0/" + plat + "/halvanectl"}));
  for (const auto& r : console_.requests()) EXPECT_EQ(r.authorization, "") << "no token goes to /dist";
}

TEST_F(SelfUpdate, CurrentAndCheckChangeNothing) {
  // current is the version the request claims, check asks for a report only, and out is the
  // complete expected output.
  struct Case {
    std::string current;
    bool check;
    std::string out;
  };
  std::string c = console_.baseURL();
  const std::vector<Case> cases = {
      // A pre-release of the published core counts as current.
      {"0.15.0-rc1", false, "halvanectl 0.15.0-rc1 is already current (" + c + " publishes 0.15.0)\n"},
      {"0.16.0", false, "halvanectl 0.16.0 is already current (" + c + " publishes 0.15.0)\n"},
      {"0.14.7", true,
       "halvanectl 0.14.7 is older than " + c + ", which publishes 0.15.0: run `halvanectl self-update`\n"},
      {"0.15.0", true, "halvanectl 0.15.0 is current; " + c + " publishes 0.15.0\n"},
      {"dev", true, "this build reports \"dev\", so there is nothing to compare; " + c + " publishes 0.15.0\n"},
  };
  for (const auto& k : cases) {
    // Cleared for each case, so that the list compared below belongs to this run alone.
    console_.clearRequests();
    std::ostringstream o;
    auto r = request(o, k.current);
    r.check = k.check;
    EXPECT_FALSE(errs::capture([&] { selfupdate::runSelfUpdate(ctx::background(), r); })) << k.current;
    EXPECT_EQ(o.str(), k.out);
    // version.txt is enough for all five answers. Even 0.14.7, which is older than 0.15.0, stops
    // there because check is set.
    EXPECT_EQ(targets(), std::vector<std::string>{"/dist/version.txt"}) << k.current;
  }
  expectUntouched();

  // A build without a release version has nothing to compare: it says how
  // to get one instead of guessing.
  errs::Error dev = update(nullptr, "dev");
  ASSERT_TRUE(dev);
  EXPECT_NE(dev.message().find("\"dev\""), std::string::npos) << dev.message();
  EXPECT_NE(dev.message().find("HALVANECTL_VERSION"), std::string::npos) << dev.message();
  expectUntouched();
}

TEST_F(SelfUpdate, EveryFailureLeavesTheExecutableWhole) {
  std::string c = console_.baseURL();
  std::string plat = apiclient::distPlatform();
  // tree damages a freshly built distribution tree. want is matched as a substring, so digests and
  // other varying parts of a message can be left out.
  struct Case {
    const char* name;
    std::function<void(devconsole::DistTree&)> tree;
    std::string want;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"no tree", [](auto& a) { a.Version = ""; },
       c + "/dist/version.txt does not serve a published version, so there is no checksum to verify a download "
           "against"},
      {"captive portal", [](auto& a) { a.Broken = devconsole::DistBroken::VersionText; },
       c + "/dist/version.txt returned \"<!DOCTYPE html> <html><head><title>Sign in to Airport Wi-Fi</title></head> "
           "<body...\", which is not a version (a proxy or captive portal"},
      {"bad digest", [](auto& a) { a.Broken = devconsole::DistBroken::Digest; },
       "release.json: artifacts[\"" + plat + "/halvanectl\"] is sha256:"},
      {"digest mismatch", [](auto& a) { a.Broken = devconsole::DistBroken::DigestMismatch; },
       "/halvanectl does not match the sha256 in that release's manifest (want "},
      {"other platforms only",
       [](auto& a) { a.Executables = {{"darwin-arm64", "x"}, {"freebsd-riscv64", "y"}}; },
       c + " publishes 0.15.0 for darwin-arm64, freebsd-riscv64, but nothing for " + plat},
      // One byte over the limit, with a digest that matches; the real limit
      // is the same comparison at 256 MiB.
      {"oversized",
       [](auto& a) {
         // The size is 1048576 + 1 = 1048577 bytes, against the limit of 1048576 that the loop
         // below puts in the request.
         a.Broken = devconsole::DistBroken::Oversized;
         a.OversizedBytes = (1 << 20) + 1;
       },
       "/halvanectl is larger than 1048576 bytes, which is not a halvanectl"},
  };
  // 256 * 1024 * 1024 = 268435456. Together the two assertions stop the build if the limit or the
  // emulator's oversized length changes without the other.
  static_assert(selfupdate::kMaxExecutable == 268435456);
  static_assert(devconsole::kOversized == selfupdate::kMaxExecutable + 1);
  for (const auto& k : cases) {
    {
      // The tree is rebuilt for each case so that damage does not carry over to the next one, and
      // the inner scope ends d before the update runs.
      auto d = console_.dist();
      *d = devconsole::DistTree{"0.15.0", {}, devconsole::DistBroken::None};
      k.tree(*d);
    }
    std::ostringstream o;
    auto r = request(o);
    // Lowered from 256 MiB to 1 MiB, so the oversized case needs only a small body to cross it.
    r.maxExecutable = 1 << 20;
    errs::Error err = errs::capture([&] { selfupdate::runSelfUpdate(ctx::background(), r); });
    // ASSERT rather than EXPECT, since the message below is meaningful only if there was an error.
    ASSERT_TRUE(err) << k.name;
    EXPECT_NE(err.message().find(k.want), std::string::npos) << k.name << ": " << err.message();
    expectUntouched();
  }
  // A Console without the tree is asked nothing more than its version.
  console_.clearRequests();
  // The other settings of the last case are still in the tree, but a missing version ends the run
  // before they matter.
  console_.dist()->Version = "";
  (void)update();
  EXPECT_EQ(targets(), std::vector<std::string>{"/dist/version.txt"});
}

TEST_F(SelfUpdate, RefusesCopiesThatAreNotOursAndPlainHTTPOffThisMachine) {
  std::string cellar = root_ + "/Cellar/halvanectl/0.14.7/bin";
  // Only the directory is made and no executable is put in it: the refusal rests on the path, not
  // on the file.
  fs::create_directories(cellar);
  std::ostringstream o;
  auto r = request(o);
  r.exe = cellar + "/halvanectl";
  errs::Error err = errs::capture([&] { selfupdate::runSelfUpdate(ctx::background(), r); });
  ASSERT_TRUE(err);
  // The reason from managedBy is worded to follow "but" in this sentence. Both versions appear, so
  // the published one is known before ownership is judged.
  EXPECT_EQ(err.message(), console_.baseURL() + " publishes 0.15.0 and this is 0.14.7, but this halvanectl was "
                                                "installed by Homebrew, which owns the file: run `brew upgrade "
                                                "halvane/tap/halvanectl` instead");

  // This lies below the request's cacheDir, root_/cache, which is what marks it as the shim's
  // copy.
  r.exe = root_ + "/cache/npx/halvanectl";
  err = errs::capture([&] { selfupdate::runSelfUpdate(ctx::background(), r); });
  EXPECT_NE(err.message().find("downloaded by the npx shim"), std::string::npos) << err.message();

  // Over plain http anyone on the path could serve a manifest and an
  // executable that agree with each other: nothing is even asked.
  r.exe = exe_;
  for (std::string console : {"http://0.0.0.0:9", "ftp://127.0.0.1/"}) {
    r.console = console;
    err = errs::capture([&] { selfupdate::runSelfUpdate(ctx::background(), r); });
    ASSERT_TRUE(err) << console;
    EXPECT_NE(err.message().find("refusing to update from"), std::string::npos) << err.message();
  }
  // The check is called directly, so none of these addresses is contacted. They cover https to a
  // remote host and http to loopback as IPv4, bracketed IPv6 and a name.
  for (std::string ok : {"https://console.example.test", "http://127.0.0.1:8080", "http://[::1]:1", "http://localhost"}) {
    EXPECT_FALSE(errs::capture([&] { selfupdate::requireSafeConsole(ok); })) << ok;
  }
  expectUntouched();
}

TEST_F(SelfUpdate, DeclinedOrUnreachableDownloadsNothing) {
  std::ostringstream o;
  auto r = request(o);
  // With yes off the run has to ask through confirm, which records the question and declines.
  r.yes = false;
  std::string asked;
  r.confirm = [&](const std::string& q) {
    asked = q;
    return false;
  };
  // Declining is a normal end and not an error. The version was needed to word the question, but
  // neither manifest nor executable is requested.
  ASSERT_FALSE(errs::capture([&] { selfupdate::runSelfUpdate(ctx::background(), r); }));
  EXPECT_EQ(asked, "update halvanectl 0.14.7 -> 0.15.0 from " + console_.baseURL() + "?");
  EXPECT_EQ(o.str(), "canceled\n");
  EXPECT_EQ(targets(), std::vector<std::string>{"/dist/version.txt"});

  // The address is kept from before the stop to compare with the message.
  std::string closed = console_.baseURL();
  console_.stop();
  errs::Error err = update();
  ASSERT_TRUE(err);
  // rfind with position 0 can match only at the start, so this asserts a prefix; the system's own
  // reason follows it and is not compared.
  EXPECT_EQ(err.message().rfind(closed + "/dist/version.txt is unreachable: ", 0), 0u) << err.message();
  EXPECT_NE(err.message().find("(check the Console URL and your network or VPN)"), std::string::npos);
  expectUntouched();
}

// Root writes through any mode, but nobody creates files in an immutable
// directory.
bool setImmutable(const std::string& dir, bool on) {
  // Returns false when the directory cannot be opened or either ioctl fails, as on a file system
  // without these flags or without the needed privilege.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only the one bit is changed, so the directory's other flags survive being switched on and
    // off.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Mode 0555 stops an ordinary user, but root ignores modes and needs the immutable flag. The test
// is skipped where that cannot be set.
TEST_F(SelfUpdate, UnwritableDirectoryIsRefusedBeforeAnyDownload) {
  bool root = ::geteuid() == 0;
  if (root) {
    if (!setImmutable(bin_, true)) GTEST_SKIP() << "root writes anywhere, and this file system has no immutable flag";
  } else {
    fs::permissions(bin_, fs::perms(0555));
  }
  errs::Error err = update();
  // Access is restored before the first assertion: a failing ASSERT returns at once, and TearDown
  // could not then remove the directory.
  if (root) {
    setImmutable(bin_, false);
  } else {
    fs::permissions(bin_, fs::perms(0755));
  }
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(bin_ + " is not writable by this user"), std::string::npos) << err.message();
  // The suggested command is built from the website given in request().
  EXPECT_NE(err.message().find("curl -fsSL https://example.test/install-cli.sh | sh"), std::string::npos);
  expectUntouched();
}

// The distribution files go out without a token, uncached, named as this
// program; a redirect may move them only to https.
TEST(DistClient, HeadersAndRedirects) {
  testkit::Server srv;
  // The server's own address is plain http, so this redirect is of the refused kind. Its target
  // would answer with a valid version, so following it would make the call succeed and the test
  // fail.
  srv.on("GET", "/dist/version.txt", testkit::redirect(302, srv.url() + "/elsewhere/version.txt"));
  srv.on("GET", "/elsewhere/version.txt", testkit::text(200, "0.15.0\n"));
  apiclient::DistAPI dist(srv.url(), "0.14.7");
  errs::Error err = errs::capture([&] { (void)selfupdate::fetchPublishedVersion(ctx::background(), dist); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind(srv.url() + "/dist/version.txt redirected to an address that is not https, which is "
                                            "refused: ", 0), 0u)
      << err.message();
  EXPECT_TRUE(srv.requests("GET", "/elsewhere/version.txt").empty()) << "followed a redirect to plain http";
  auto seen = srv.requests("GET", "/dist/version.txt");
  // Must hold before seen[0] is read.
  ASSERT_EQ(seen.size(), 1u);
  // The version passed to DistAPI is the one that appears here.
  EXPECT_EQ(seen[0].header("User-Agent"), "halvanectl-self-update/0.14.7");
  EXPECT_EQ(seen[0].header("Cache-Control"), "no-cache");
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
}

}  // namespace
