/*
 * Runs the file functions against a real directory under /tmp, made anew for each TempDir test and
 * removed after it, while the path helpers are tested on strings alone. The tests look at what is
 * left on disk as well as at results: content, mode bits and the names in the directory.
 */
#include "fsys/fsys.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace {

class TempDir : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/fsys-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Names that start with a dot are listed too, so a forgotten temporary file would show up.
  std::vector<std::string> entries(const std::string& d) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(d)) out.push_back(e.path().filename());
    return out;
  }
  std::string dir_;
};

TEST_F(TempDir, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  std::string p = dir_ + "/config.json";
  fsys::writeFileAtomic(p, "old\n", 0600);
  fsys::writeFileAtomic(p, "new\n", 0600);
  EXPECT_EQ(fsys::readFile(p), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"config.json"});
}

TEST_F(TempDir, FailedRenameKeepsTheOldFile) {
  // The target is a non-empty directory: the rename fails after writing.
  std::string p = dir_ + "/target";
  fsys::mkdirAll(p + "/inner", 0700);
  EXPECT_THROW(fsys::writeFileAtomic(p, "x", 0600), errs::Failure);
  // The temporary file was made beside the target, so it would appear here if the failure had not
  // removed it.
  auto names = entries(dir_);
  EXPECT_EQ(names, std::vector<std::string>{"target"});
}

TEST_F(TempDir, MissingFilesAndDirectories) {
  errs::Error e = errs::capture([&] { fsys::readFile(dir_ + "/none"); });
  EXPECT_TRUE(errs::is(e, fsys::ErrNotExist));
  EXPECT_EQ(e.message(), "open " + dir_ + "/none: no such file or directory");
  EXPECT_FALSE(fsys::removeFile(dir_ + "/none"));
  fsys::mkdirAll(dir_ + "/a/b/c", 0700);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/a/b").c_str(), &st), 0);
  // The parents made on the way get the requested mode, not just the last directory.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Paths, JoinBaseDir) {
  EXPECT_EQ(fsys::joinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(fsys::baseName("/a/b/"), "b");
  EXPECT_EQ(fsys::dirName("/a/b"), "/a");
  EXPECT_EQ(fsys::dirName("b"), ".");
  EXPECT_EQ(fsys::dirName("/b"), "/");
}

}  // namespace
