// The daily check's schedule and log.
#include "selfupdate/updatecheck.h"

#include "errs/error.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateCheck : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/updatecheck-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // Left uncreated on purpose of the tests: the first stamp or log entry has to make both levels
    // itself.
    dir_ = root_ + "/cache/halvane";
  }
  void TearDown() override { fs::remove_all(root_); }
  // A file that does not exist reads as an empty string.
  std::string read(const std::string& name) {
    std::ifstream f(dir_ + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string root_, dir_;
  // A fixed instant, so every age below is exact.
  selfupdate::TimePoint t0 = std::chrono::system_clock::from_time_t(1765800000);
};

TEST_F(UpdateCheck, StampIsDueOncePerDayAndWhenTheClockWentBack) {
  EXPECT_TRUE(selfupdate::updateCheckDue(dir_, t0)) << "no stamp yet";
  selfupdate::touchUpdateStamp(dir_, t0);
  EXPECT_EQ(read("update-check"), "2025-12-15T12:00:00Z\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/update-check").c_str(), &st), 0);
  // The time must be the t0 passed in, not the moment the test happens to run.
  EXPECT_EQ(st.st_mtim.tv_sec, 1765800000);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Ages relative to the stamp at t0. The limit of 24 hours is itself due, while a stamp 30
  // seconds in the future is within the one minute allowed and one two minutes ahead is not.
  const std::map<std::chrono::seconds, bool> cases = {
      {23h + 59min, false}, {24h, true}, {-30s, false}, {-2min, true}, {0s, false},
  };
  for (auto [age, due] : cases) {
    EXPECT_EQ(selfupdate::updateCheckDue(dir_, t0 + age), due) << age.count() << "s";
  }
}

TEST_F(UpdateCheck, LogIsOneLinePerEntryAndStartsOverPast64KiB) {
  // The inner newline becomes a blank and the trailing blanks and newline disappear, leaving one
  // line.
  selfupdate::appendUpdateLog(dir_, "first\nsecond line  \n", t0);
  selfupdate::appendUpdateLog(dir_, "updated halvanectl 0.14.7 -> 0.15.0", t0 + 1s);
  EXPECT_EQ(read("update.log"),
            "2025-12-15T12:00:00Z first second line\n"
            "2025-12-15T12:00:01Z updated halvanectl 0.14.7 -> 0.15.0\n");

  // 70000 bytes exceed the 65536 allowed, so the next entry removes the file and starts a new one.
  std::ofstream(dir_ + "/update.log") << std::string(70000, 'x');
  selfupdate::appendUpdateLog(dir_, "fresh", t0);
  EXPECT_EQ(read("update.log"), "2025-12-15T12:00:00Z fresh\n");

  selfupdate::appendUpdateLog("", "nowhere", t0);  // no directory: nothing, quietly
}

TEST(CacheDir, FirstSetVariableWins) {
  auto env = [](std::map<std::string, std::string> m) {
    return [m](const char* k) {
      auto it = m.find(k);
      return it == m.end() ? std::string() : it->second;
    };
  };
  // Each step drops the variable that won before, so the next in order decides, until none is left
  // and the call raises.
  EXPECT_EQ(selfupdate::cacheDir(env({{"HALVANE_CACHE_DIR", "/c"}, {"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}})), "/c");
  EXPECT_EQ(selfupdate::cacheDir(env({{"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}})), "/x/halvane");
  EXPECT_EQ(selfupdate::cacheDir(env({{"HOME", "/h"}})), "/h/.cache/halvane");
  EXPECT_EQ(errs::capture([&] { (void)selfupdate::cacheDir(env({})); }).message(),
            "cannot locate a cache directory: HOME is unset");
}

}  // namespace
