#include <sys/stat.h>

#include <fstream>

#include "cli/settings.h"
#include "cli_fixture.h"

namespace {

TEST_F(CliTest, ConfigDirOrder) {
  EXPECT_EQ(cli::configDir(), dir_);
  ::setenv("HALVANE_CONFIG_DIR", "  ", 1);
  ::setenv("XDG_CONFIG_HOME", "/x", 1);
  EXPECT_EQ(cli::configDir(), "/x/halvane");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(cli::configDir(), "/home/u/.config/halvane");
  std::string home = ::getenv("HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(errs::capture([] { cli::configDir(); }).message(),
            "cannot locate a config directory: HOME is unset (set HALVANE_CONFIG_DIR or use HALVANE_TOKEN)");
  ::setenv("HOME", home.c_str(), 1);
}

TEST_F(CliTest, TokenResolutionAndStorage) {
  EXPECT_EQ(cli::resolveToken(), "");
  writeFile(dir_ + "/token", "\n\n  hvt_stored \n\n");
  EXPECT_EQ(cli::resolveToken(), "hvt_stored");
  ::setenv("HALVANE_TOKEN", " \t ", 1);
  EXPECT_EQ(cli::resolveToken(), "hvt_stored");
  ::setenv("CONSOLE_TOKEN", "hvt_console", 1);
  EXPECT_EQ(cli::resolveToken(), "hvt_console");
  ::setenv("HALVANE_TOKEN", "hvt_env", 1);
  EXPECT_EQ(cli::resolveToken(), "hvt_env");

  EXPECT_EQ(errs::capture([&] { cli::storeToken(dir_, "  "); }).message(), "refusing to store an empty token");
  std::string nested = root_ + "/a/b";
  cli::storeToken(nested, " hvt_new\n");
  EXPECT_EQ(readFile(nested + "/token"), "hvt_new\n");
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((nested + "/token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(cli::removeStoredToken(nested));
  EXPECT_FALSE(cli::removeStoredToken(nested));
}

TEST_F(CliTest, ConsoleResolution) {
  EXPECT_EQ(cli::resolveConsole("").source, "default");
  EXPECT_EQ(cli::resolveConsole("").addr, "http://127.0.0.1:8080");
  writeFile(dir_ + "/config.json", R"({"console":" https://stored.example "})");
  EXPECT_EQ(cli::resolveConsole("").addr, "https://stored.example");
  EXPECT_EQ(cli::resolveConsole("").source, "config");
  ::setenv("HALVANE_CONSOLE", "https://env.example", 1);
  EXPECT_EQ(cli::resolveConsole("").source, "env HALVANE_CONSOLE");
  EXPECT_EQ(cli::resolveConsole(" https://flag.example ").addr, "https://flag.example");
  EXPECT_EQ(cli::resolveConsole("x").source, "flag");
  // A broken settings file counts as empty for resolution.
  ::unsetenv("HALVANE_CONSOLE");
  writeFile(dir_ + "/config.json", "{broken");
  EXPECT_EQ(cli::resolveConsole("").source, "default");
}

TEST(Settings, ValidateConsoleURL) {
  struct Case {
    const char* in;
    const char* want;  // the result, or the error text after "!"
  } cases[] = {
      {"https://c.example.com///", "https://c.example.com"},
      {"  http://127.0.0.1:8080/ ", "http://127.0.0.1:8080"},
      {"https://c.example//x  / ", "https://c.example//x"},
      {"HTTPS://C.example", "HTTPS://C.example"},
      {"", "!empty Console URL"},
      {"///", "!empty Console URL"},
      {"ftp://c.example", "!\"ftp://c.example\" needs an http:// or https:// scheme (for example https://console.halvane.net)"},
      {"c.example", "!\"c.example\" needs an http:// or https:// scheme (for example https://console.halvane.net)"},
      {"https://", "!\"https:\" has no host"},
      {"https://user:secret@c.example",
       "!the Console URL must not carry a user name or password: keep the token in `login`, not in the URL"},
  };
  for (const auto& c : cases) {
    std::string got;
    errs::Error e = errs::capture([&] { got = cli::validateConsoleURL(c.in); });
    std::string shown = e ? "!" + e.message() : got;
    EXPECT_EQ(shown, c.want) << c.in;
  }
  errs::Error bad = errs::capture([] { cli::validateConsoleURL("http://bad host"); });
  EXPECT_EQ(bad.message().rfind("not a URL: ", 0), 0u) << bad.message();
}

TEST(Settings, ParseOnOff) {
  for (const char* on : {"on", "1", "yes", "TRUE", " Enabled "}) EXPECT_TRUE(cli::parseOnOff(on)) << on;
  for (const char* off : {"off", "0", "No", "false", "disabled"}) EXPECT_FALSE(cli::parseOnOff(off)) << off;
  EXPECT_EQ(errs::capture([] { cli::parseOnOff("maybe"); }).message(), "expected on or off, got \"maybe\"");
}

TEST_F(CliTest, ConfigFileKeepsUnknownKeysSorted) {
  writeFile(dir_ + "/config.json", R"({"zeta": {"b": [1, 2]}, "console": "http://old", "alpha": "<x>"})");
  auto r = run({"config", "set", "console", "https://new.example///"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "console = https://new.example\n");
  EXPECT_EQ(readFile(dir_ + "/config.json"),
            "{\n  \"alpha\": \"\\u003cx\\u003e\",\n  \"console\": \"https://new.example\",\n  \"zeta\": {\n    \"b\": [\n"
            "      1,\n      2\n    ]\n  }\n}\n");
  r = run({"config", "set", "auto-update", "Enabled"});
  EXPECT_EQ(r.out, "auto-update = on\n");
  cli::cliConfig cfg = cli::loadConfig(dir_);
  EXPECT_EQ(cfg.AutoUpdate, std::optional<bool>(true));
  EXPECT_EQ(cfg.Console, "https://new.example");
  EXPECT_EQ(cfg.extra.size(), 2u);
  EXPECT_EQ(run({"config", "set", "auto-update", "maybe"}).err.message(), "expected on or off, got \"maybe\"");
  EXPECT_EQ(run({"config", "set", "colour", "x"}).err.message(),
            "unknown setting \"colour\": known settings are console and auto-update");
  ::setenv("HALVANE_CONSOLE", "https://env.example", 1);
  r = run({"config", "set", "console", "https://new.example"});
  EXPECT_EQ(r.out,
            "console = https://new.example\nnote: HALVANE_CONSOLE=https://env.example is set in this environment and "
            "still wins\n");
}

TEST_F(CliTest, BrokenConfigIsShownButNeverOverwritten) {
  writeFile(dir_ + "/config.json", "{not json");
  auto r = run({"config"});
  ASSERT_FALSE(r.err) << r.err.message();
  std::string path = dir_ + "/config.json";
  EXPECT_EQ(r.out, "config file  " + path + "\n" +
                       "             (unreadable, so it is being ignored: " + path +
                       ": invalid character 'n' looking for beginning of object key string)\n"
                       "console      http://127.0.0.1:8080 (default)\n"
                       "auto-update  off (not set; `halvanectl setup` asks, or `halvanectl config set auto-update on`)\n"
                       "token        none (run `halvanectl login`)\n");
  r = run({"config", "set", "console", "https://x.example"});
  EXPECT_EQ(r.err.message(), path + ": invalid character 'n' looking for beginning of object key string: fix or delete "
                                    "that file, then retry");
  EXPECT_EQ(readFile(path), "{not json");
}

TEST_F(CliTest, ConfigShowNamesSources) {
  writeFile(dir_ + "/config.json", R"({"auto_update": false})");
  writeFile(dir_ + "/token", "hvt_s\n");
  ::setenv("HALVANE_NO_UPDATE_CHECK", "1", 1);
  auto r = run({"config"});
  EXPECT_NE(r.out.find("\nauto-update  off\n             HALVANE_NO_UPDATE_CHECK is set, so no check runs in this environment\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("token        stored in " + dir_ + "/token\n"), std::string::npos) << r.out;
  ::setenv("CONSOLE_TOKEN", "hvt_c", 1);
  EXPECT_NE(run({"config"}).out.find("token        set (env CONSOLE_TOKEN)\n"), std::string::npos);
  ::setenv("HALVANE_TOKEN", "hvt_h", 1);
  EXPECT_NE(run({"config"}).out.find("token        set (env HALVANE_TOKEN)\n"), std::string::npos);
  EXPECT_EQ(run({"config", "nope"}).err.message(),
            "unknown config subcommand \"nope\": try `halvanectl config` or `halvanectl config set`");
  EXPECT_EQ(run({"config", "set", "console"}).err.message(),
            "usage: halvanectl config set console URL | set auto-update on|off");
  EXPECT_EQ(run({"config", "help"}).out.rfind("usage: halvanectl config [set console URL | set auto-update on|off]\n\n", 0), 0u);
}

TEST_F(CliTest, LogoutTwice) {
  writeFile(dir_ + "/token", "hvt_s\n");
  auto r = run({"logout"});
  EXPECT_EQ(r.out, "removed " + dir_ + "/token\n");
  r = run({"logout"});
  EXPECT_EQ(r.out, "no stored token\n");
  writeFile(dir_ + "/token", "hvt_s\n");
  ::setenv("CONSOLE_TOKEN", "x", 1);
  EXPECT_EQ(run({"logout", "extra"}).out,
            "removed " + dir_ + "/token\nnote: HALVANE_TOKEN is still set in this environment and will still be used\n");
}

// A Console on plain http outside this machine still works, but login and
// config say plainly that the token would travel in clear.
TEST_F(CliTest, PlainHTTPOffThisMachineIsWarnedAbout) {
  const std::string warning = "is plain http on an address outside this machine: the API token";
  auto r = run({"config", "set", "console", "http://0.0.0.0:8080"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "console = http://0.0.0.0:8080\n");
  EXPECT_EQ(r.err_text.rfind("warning: http://0.0.0.0:8080 " + warning, 0), 0u) << r.err_text;

  r = run({"login", "-no-verify", "-console", "http://0.0.0.0:8080"}, "hvt_x\n");
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_NE(r.err_text.find(warning), std::string::npos) << r.err_text;

  for (const char* quiet : {"https://console.example.test", "http://127.0.0.1:8080", "http://localhost:1"}) {
    r = run({"config", "set", "console", quiet});
    ASSERT_FALSE(r.err) << quiet;
    EXPECT_EQ(r.err_text, "") << quiet;
  }
}

}  // namespace
