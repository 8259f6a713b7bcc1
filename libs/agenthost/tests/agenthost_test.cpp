// Edits of other programs' JSON files: only our entry changes, the user's
// keys and the file's mode stay, the original is backed up once, and a file
// we cannot read as an object is never overwritten.
#include "agenthost/agenthost.h"

#include "errs/error.h"
#include "jsonio/scanner.h"
#include "testkit/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using testkit::slurp;

// The temporary stream closes at the end of its statement, so the text is on file before the mode
// is set. Setting the mode explicitly makes it independent of the umask.
void put(const std::string& p, const std::string& text, unsigned mode) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms(mode));
}

unsigned modeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Gives each test its own directory tree, and an environment read from a map instead of the
// process, so the hosts look for homes and programs under root_ only.
class AgentHosts : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/agenthost-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    home_ = root_ + "/home";
    fs::create_directories(home_);
    // bin does not exist yet, so no claude is found until a test creates one, even on a machine
    // that has it installed.
    vars_ = {{"HOME", home_}, {"PATH", root_ + "/bin"}};
  }
  void TearDown() override { fs::remove_all(root_); }
  agenthost::Getenv getenv() {
    // Captures the fixture, not a copy of the map: a later change to vars_ shows through a getter
    // handed out earlier.
    return [this](const char* k) {
      auto it = vars_.find(k);
      return it == vars_.end() ? std::string() : it->second;
    };
  }
  const agenthost::agentHost& host(const std::string& name) {
    for (const auto& h : agenthost::agentHostRegistry()) {
      if (h->Name() == name) return *h;
    }
    throw std::runtime_error("no host " + name);
  }
  // out_ is passed by reference and never cleared, so progress lines add up over the calls within
  // one test.
  agenthost::Configured configure(const std::string& name) {
    agenthost::hostEnv env{"https://console.example.test", "/opt/halvane/bin/halvanectl", out_, getenv()};
    return host(name).Configure(env);
  }

  std::string root_, home_;
  std::map<std::string, std::string> vars_;
  std::ostringstream out_;
};

// Gives the same result when applied twice, which is what lets a second merge report that nothing
// changed.
auto setKey = [](nlohmann::json& d) { d["ours"] = {{"a", 1}}; };

TEST_F(AgentHosts, MergeKeepsTheUsersKeysModeAndFirstBackup) {
  std::string f = root_ + "/cfg.json";
  // Another server's key lives here: the file is private and must stay so.
  put(f, R"({"zeta": {"apiKey": "secret"}, "alpha": [1, 2.5, "x"]})", 0600);
  ASSERT_TRUE(agenthost::mergeJSONFile(f, 0644, setKey));
  // The whole text is compared to pin the layout: two-space indent, sorted keys (zeta moves behind
  // alpha and ours), a final newline, and 1 and 2.5 written as they were.
  EXPECT_EQ(slurp(f), "{\n  \"alpha\": [\n    1,\n    2.5,\n    \"x\"\n  ],\n  \"ours\": {\n    \"a\": 1\n  },\n"
                      "  \"zeta\": {\n    \"apiKey\": \"secret\"\n  }\n}\n");
  // The call passed 0644, which must not widen the mode of a file that exists.
  EXPECT_EQ(modeOf(f), 0600u);
  EXPECT_EQ(slurp(f + ".bak"), R"({"zeta": {"apiKey": "secret"}, "alpha": [1, 2.5, "x"]})");
  EXPECT_EQ(modeOf(f + ".bak"), 0600u);

  // Nothing to change: nothing written, not even the backup.
  fs::remove(f + ".bak");
  EXPECT_FALSE(agenthost::mergeJSONFile(f, 0644, setKey));
  EXPECT_FALSE(fs::exists(f + ".bak"));

  // A later change keeps the backup of the state before the first one.
  put(f + ".bak", "first", 0600);
  // Sets another value, so the file is written again; the backup already there must stay as it is.
  ASSERT_TRUE(agenthost::mergeJSONFile(f, 0644, [](nlohmann::json& d) { d["ours"] = 2; }));
  EXPECT_EQ(slurp(f + ".bak"), "first");
}

TEST_F(AgentHosts, MergeStartingPoints) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    bool backup;
  };
  // All four start from an empty object and end with the same text. They differ in the backup: an
  // empty file still exists, so its zero bytes are saved, while a missing one has nothing to save.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, false},
      {"empty", "", true},
      {"blank", " \n\t", true},
      {"null", "null\n", true},
  };
  for (const auto& k : cases) {
    std::string f = root_ + "/" + k.name + ".json";
    if (k.before) put(f, *k.before, 0640);
    ASSERT_TRUE(agenthost::mergeJSONFile(f, 0644, setKey)) << k.name;
    EXPECT_EQ(slurp(f), "{\n  \"ours\": {\n    \"a\": 1\n  }\n}\n") << k.name;
    // An existing file keeps its 0640; newMode applies only to the one that was created.
    EXPECT_EQ(modeOf(f), k.before ? 0640u : 0644u) << k.name;
    EXPECT_EQ(fs::exists(f + ".bak"), k.backup) << k.name;
    if (k.backup) {
      EXPECT_EQ(slurp(f + ".bak"), *k.before) << k.name;
    }
  }
}

// An object nested this deep inside: brackets, then their closers.
std::string nestedObject(size_t depth) {
  return "{\"a\": " + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST_F(AgentHosts, MergeRefusesWhatIsNotAnObject) {
  // Nesting past the one limit of every JSON input is refused before it is
  // parsed: writing it back pretty-printed crashed, or made a 100 KB file
  // one of gigabytes.
  for (std::string text : {std::string("{\"a\": "), std::string("[1, 2]"), std::string("\"text\""),
                           std::string("{\"a\": 1} trailing"), nestedObject(100000), nestedObject(50000),
                           nestedObject(jsonio::kMaxDepth + 1)}) {
    std::string f = root_ + "/bad.json";
    put(f, text, 0600);
    errs::Error err = errs::capture([&] { agenthost::mergeJSONFile(f, 0644, setKey); });
    ASSERT_TRUE(err) << text;
    // Only the shared start and end of the message are checked, because the reason between them
    // differs: a parser error, the wrong kind of value, or too deep a nesting.
    EXPECT_EQ(err.message().rfind(f + " is not valid JSON (", 0), 0u) << err.message();
    EXPECT_NE(err.message().find("): fix or move it aside, then retry"), std::string::npos) << err.message();
    // A refusal must come before any write, so the text is intact and no backup appears.
    EXPECT_EQ(slurp(f), text);
    EXPECT_FALSE(fs::exists(f + ".bak"));
  }
  std::string f = root_ + "/deep.json";
  // Exactly at the limit is still accepted; the loop above refused one level more. Together they
  // fix the boundary.
  put(f, nestedObject(jsonio::kMaxDepth), 0600);
  EXPECT_TRUE(agenthost::mergeJSONFile(f, 0644, setKey));
}

// null is not in this list because it is accepted as an empty object. The array case checks the
// article as well, "an" where the others take "a".
TEST_F(AgentHosts, MergeNamesWhatTheFileHolds) {
  for (const auto& [text, holds] : {std::pair<std::string, std::string>{"[1, 2]", "an array"},
                                    {"\"text\"", "a string"},
                                    {"12", "a number"},
                                    {"true", "a boolean"}}) {
    std::string f = root_ + "/bad.json";
    put(f, text, 0600);
    errs::Error err = errs::capture([&] { agenthost::mergeJSONFile(f, 0644, setKey); });
    EXPECT_EQ(err.message(), f + " is not valid JSON (it holds " + holds + ", not an object): fix or move it aside, then retry");
  }
}

TEST_F(AgentHosts, ClaudeDesktopSetsOnlyOurServer) {
  std::string dir = home_ + "/.config/Claude";
  // The reason names the directory in its short form, since it lies inside the home directory.
  EXPECT_EQ(host("Claude Desktop").Detect(getenv()),
            std::make_pair(false, std::string("not installed (~/.config/Claude does not exist)")));
  // The directory alone is enough for detection; no configuration file exists yet.
  fs::create_directories(dir);
  EXPECT_TRUE(host("Claude Desktop").Detect(getenv()).first);
  std::string f = dir + "/claude_desktop_config.json";
  // Holds a neighbour, a stale entry of ours and an unrelated setting: only the stale entry may
  // differ afterwards.
  put(f, R"({"mcpServers": {"other": {"command": "x", "env": {"KEY": "k"}}, "halvane": {"command": "old"}},
             "theme": "dark"})",
      0600);
  agenthost::Configured c = configure("Claude Desktop");
  EXPECT_EQ(c.state, agenthost::stepState::changed);
  EXPECT_EQ(c.detail, "MCP server \"halvane\" -> /opt/halvane/bin/halvanectl (~/.config/Claude/claude_desktop_config.json)");
  auto doc = nlohmann::json::parse(slurp(f));
  EXPECT_EQ(doc["theme"], "dark");
  EXPECT_EQ(doc["mcpServers"]["other"], nlohmann::json::parse(R"({"command": "x", "env": {"KEY": "k"}})"));
  EXPECT_EQ(doc["mcpServers"]["halvane"],
            nlohmann::json::parse(R"({"command": "/opt/halvane/bin/halvanectl", "args": ["mcp"],
                                      "env": {"HALVANE_CONSOLE": "https://console.example.test"}})"));
  EXPECT_EQ(modeOf(f), 0600u);

  std::string written = slurp(f);
  // The entry now equals the wanted one, so a second run reports ok and leaves the bytes as they
  // are.
  EXPECT_EQ(configure("Claude Desktop").state, agenthost::stepState::ok);
  EXPECT_EQ(slurp(f), written);

  // A list where the servers belong is replaced by an object with ours.
  put(f, R"({"mcpServers": ["broken"]})", 0644);
  EXPECT_EQ(configure("Claude Desktop").state, agenthost::stepState::changed);
  // A size of one shows that the list's element was not carried over.
  EXPECT_EQ(nlohmann::json::parse(slurp(f))["mcpServers"].size(), 1u);
}

TEST_F(AgentHosts, ClaudeCodeRunsItsToolAndKeepsTheMarketplaceCurrent) {
  EXPECT_FALSE(host("Claude Code").Detect(getenv()).first);
  // A stand-in claude: records its arguments, says "already" on a re-run.
  fs::create_directories(root_ + "/bin");
  std::string log = root_ + "/claude.log";
  // $2 is the second argument, "marketplace" in the first run and "install" in the second. The
  // padding and the blank line in the output are there to be cleaned up by the host.
  put(root_ + "/bin/claude",
      "#!/bin/sh\necho \"$@\" >> " + log + "\nif [ -f " + root_ + "/again ]; then echo 'Already installed'; "
      "else printf '  Installed %s\\n\\n' \"$2\"; fi\n",
      0755);
  ASSERT_TRUE(host("Claude Code").Detect(getenv()).first);
  std::string dir = home_ + "/.claude";
  fs::create_directories(dir);
  // The entry has a wrong source and a field of the user's own: the source must be replaced whole
  // and "pinned" kept.
  put(dir + "/settings.json",
      R"({"extraKnownMarketplaces": {"halvane": {"source": {"source": "git"}, "pinned": true}}, "model": "x"})", 0600);

  agenthost::Configured c = configure("Claude Code");
  EXPECT_EQ(c.state, agenthost::stepState::changed);
  EXPECT_EQ(c.detail, "plugin halvane@halvane installed, marketplace auto-update on (~/.claude/settings.json)");
  // Both commands are logged although the first already reported a change, so the install step was
  // not skipped.
  EXPECT_EQ(slurp(log), "plugin marketplace add halvane/halvane-claude-plugin\n"
                        "plugin install halvane@halvane --scope user\n");
  // The two leading spaces became the host's six, and the empty lines were dropped.
  EXPECT_EQ(out_.str(), "      Installed marketplace\n      Installed install\n");
  auto doc = nlohmann::json::parse(slurp(dir + "/settings.json"));
  EXPECT_EQ(doc["model"], "x");
  EXPECT_EQ(doc["extraKnownMarketplaces"]["halvane"],
            nlohmann::json::parse(R"({"source": {"source": "github", "repo": "halvane/halvane-claude-plugin"},
                                      "autoUpdate": true, "pinned": true})"));
  EXPECT_EQ(modeOf(dir + "/settings.json"), 0600u);

  // The script now answers "Already installed" to both commands. The entry still has "pinned", so
  // it differs from the wanted one, yet setting the same two fields again writes nothing and the
  // state is ok.
  put(root_ + "/again", "", 0644);
  EXPECT_EQ(configure("Claude Code").state, agenthost::stepState::ok);

  // A failing tool skips the host with its output.
  put(root_ + "/bin/claude", "#!/bin/sh\necho 'network down' >&2\nexit 3\n", 0755);
  errs::Error err = errs::capture([&] { configure("Claude Code"); });
  EXPECT_EQ(err.message(), "claude plugin marketplace add halvane/halvane-claude-plugin: exit status 3\nnetwork down");
}

TEST_F(AgentHosts, ShortPathAndHome) {
  auto g = getenv();
  EXPECT_EQ(agenthost::shortPath(home_ + "/a/b", g), "~/a/b");
  // The home directory itself has nothing after it to shorten and stays in full.
  EXPECT_EQ(agenthost::shortPath(home_, g), home_);
  // A sibling whose name merely starts like the home directory is not inside it.
  EXPECT_EQ(agenthost::shortPath(home_ + "x/a", g), home_ + "x/a");
  EXPECT_EQ(agenthost::shortPath("/etc/passwd", g), "/etc/passwd");
  // Blanks around HOME are trimmed before use.
  vars_["HOME"] = "  " + home_ + " ";
  EXPECT_EQ(agenthost::homeDir(getenv()), home_);
}

}  // namespace
