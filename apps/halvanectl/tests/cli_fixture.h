// Runs the dispatcher in-process with a private configuration directory and
// an environment free of the developer's own settings.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run.h"
#include "errs/error.h"
#include "testkit/files.h"

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* v : {"HALVANE_CONSOLE", "HALVANE_TOKEN", "CONSOLE_TOKEN", "HALVANE_CONFIG_DIR", "XDG_CONFIG_HOME",
                          "HALVANE_NO_UPDATE_CHECK", "HALVANE_CACHE_DIR"}) {
      ::unsetenv(v);
    }
    char tmpl[] = "/tmp/cli-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ + "/config";
    ::setenv("HALVANE_CONFIG_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  struct Result {
    errs::Error err;
    std::string out, err_text;
  };

  // stdinText: what standard input holds (a pipe); nullptr for /dev/null.
  Result run(std::vector<std::string> args, const char* stdinText = nullptr) {
    std::ostringstream out, errs;
    int fd = ::open("/dev/null", O_RDONLY);
    if (stdinText) {
      std::string path = root_ + "/stdin";
      FILE* f = fopen(path.c_str(), "w");
      fputs(stdinText, f);
      fclose(f);
      ::close(fd);
      fd = ::open(path.c_str(), O_RDONLY);
    }
    Result r;
    r.err = cli::run(ctx::background(), args, cli::Streams{out, errs, fd, 1, cli::processEnviron(), clock_});
    ::close(fd);
    r.out = out.str();
    r.err_text = errs.str();
    return r;
  }

  std::string readFile(const std::string& p) { return testkit::slurp(p); }
  void writeFile(const std::string& p, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p) << data;
  }

  std::string root_, dir_;
  // What the commands take as the time now.
  cli::Clock clock_ = cli::systemClock();
};
