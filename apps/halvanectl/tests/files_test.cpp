// The files commands against a scripted Console: the listing's words for
// each sharing state, the requests of the two switches, local refusals
// before any request, help on standard error, and refusals that end with
// status 2.
#include <gmock/gmock.h>

#include <fstream>

#include "cli_fixture.h"
#include "testkit/server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Commands run through the base fixture's run(), which gives back the error as a value (err) apart
// from the text written to standard error (err_text). Tests can therefore check the message and
// the exit status it carries separately from usage output.
class FilesTest : public CliTest {
protected:
  // The base set-up runs first, so the two values written after it, with overwriting on, are the
  // ones in force when a test starts.
  void SetUp() override {
    CliTest::SetUp();
    ::setenv("HALVANE_TOKEN", "hvt_test", 1);
    ::setenv("HALVANE_CONSOLE", console_.url().c_str(), 1);
  }
  testkit::Server console_;
};

// Builds one folder object as JSON text. The handle doubles as folder name and as the last part of
// the target, so "h1" gives "alice/h/h1". The extra text is pasted in after a comma, so it must
// hold at least one member and no trailing comma, or the JSON is invalid. Online is fixed to true
// and the ceiling to "rw"; a row that needs other values is written out by hand.
std::string folder(const std::string& handle, const std::string& extra) {
  return R"({"handle":")" + handle + R"(","target":"alice/h/)" + handle + R"(","daemon":"alice/h","folder":")" +
         handle + R"(","ceiling":"rw","mode":"rw","online":true,)" + extra + "}";
}

TEST_F(FilesTest, TheListingNamesEachSharingState) {
  // Each row isolates one rule. Not enabled gives "no" and hides the mode, even though "off"
  // carries one; enabled but not shareable gives "no" with the state shown. needs_reconfirm gives
  // "reconfirm", and not advertised gives "orphaned", replacing the reported state "active". An
  // offline host takes over the state column, but its free space is still shown.
  std::string list = "[" +
                     folder("shared", R"("enabled":true,"advertised":true,"shareable":true,"state":"active",)"
                                      R"("free_bytes":1536)") +
                     "," + folder("off", R"("mode":"ro","enabled":false,"advertised":true,"shareable":false)") + "," +
                     folder("stuck", R"("enabled":true,"advertised":true,"shareable":false,"state":"error")") + "," +
                     folder("back", R"("enabled":true,"advertised":true,"needs_reconfirm":true,"shareable":false)") +
                     "," + folder("gone", R"("enabled":true,"advertised":false,"shareable":false,"state":"active")") +
                     "," +
                     folder("broken", R"("enabled":true,"advertised":true,"shareable":true,"state":"error",)"
                                      R"("error":"disk gone","free_bytes":0)") +
                     "," + R"({"handle":"far","target":"alice/h/far","daemon":"alice/h","folder":"far",)"
                           R"("ceiling":"ro","mode":"ro","enabled":true,"advertised":true,"shareable":true,)"
                           R"("online":false,"free_bytes":1099511627776})" +
                     "]";
  console_.on("GET", "/api/v1/files/folders", testkit::json(200, list));
  auto r = run({"files", "folders"});
  ASSERT_FALSE(r.err) << r.err.message();
  // Sizes use steps of 1024: 1536 bytes is 1.5 KiB and 1099511627776, which is 2 to the 40th, is
  // 1.0 TiB. A free_bytes of 0 prints "-", the same as an absent value.
  EXPECT_EQ(r.out,
            "HANDLE  HOST     FOLDER  CEILING  MODE  SHARED     STATE               FREE\n"
            "shared  alice/h  shared  rw       rw    yes        active              1.5 KiB\n"
            "off     alice/h  off     rw       -     no         -                   -\n"
            "stuck   alice/h  stuck   rw       rw    no         error               -\n"
            "back    alice/h  back    rw       rw    reconfirm  -                   -\n"
            "gone    alice/h  gone    rw       rw    orphaned   not in host config  -\n"
            "broken  alice/h  broken  rw       rw    yes        error: disk gone    -\n"
            "far     alice/h  far     ro       ro    yes        host offline        1.0 TiB\n");
  EXPECT_EQ(console_.requests().back().target, "/api/v1/files/folders");

  auto j = run({"files", "folders", "-json", "-user", "bob"});
  ASSERT_FALSE(j.err) << j.err.message();
  // The -user flag becomes the owner query parameter; without it, as in the run above, no query is
  // sent.
  EXPECT_EQ(console_.requests().back().target, "/api/v1/files/folders?owner=bob");
  // The scripted reply is compact, so the line breaks and four-space indent show that -json lays
  // the array out anew.
  EXPECT_THAT(j.out, HasSubstr("\n    \"handle\": \"shared\",\n"));
  EXPECT_THAT(j.out, HasSubstr("\"needs_reconfirm\": true"));
}

TEST_F(FilesTest, NoFoldersIsAHintOrAnEmptyArray) {
  // The body is JSON null, not an empty array. The command must read it as no folders, and with
  // -json print "[]" so that a script still receives an array.
  console_.on("GET", "/api/v1/files/folders", testkit::json(200, "null"));
  // Surplus words after this listing are ignored, unlike those after enable and disable.
  auto r = run({"files", "folders", "extra", "words"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out.rfind("no folders. Declare [[files.folders]] in a host's halvaned config and restart it (", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  auto j = run({"files", "folders", "-json"});
  ASSERT_FALSE(j.err) << j.err.message();
  EXPECT_EQ(j.out, "[]\n");
}

TEST_F(FilesTest, SwitchesSendOneRequestWithTheHandleTrimmed) {
  // This reply is the same for both enable rows. The "as rw" in the output therefore comes from
  // the reply: the first row sends no mode and still prints it.
  console_.on("POST", "/api/v1/files/folders",
              testkit::json(200, folder("h1", R"("enabled":true,"advertised":true,"shareable":true)")));
  // Answers the DELETE rows, whose paths differ from row to row and are not scripted one by one.
  console_.fallback(testkit::json(200, "{}"));
  // The body has a mode member just when -mode was given. In the third row " a/b c? " is trimmed
  // to "a/b c?" and then escaped to "a%2Fb%20c%3F", so slash and question mark stay inside one
  // path segment; the message prints the handle unescaped.
  struct Case {
    std::vector<std::string> args;
    std::string method, target, body, out;
  } cases[] = {
      {{"files", "enable", "h1"}, "POST", "/api/v1/files/folders", R"({"handle":"h1"})", "shared h1 (alice/h/h1) as rw\n"},
      {{"files", "enable", "-mode", "rw", "-user", "bob", " h1\t"}, "POST", "/api/v1/files/folders?owner=bob",
       R"({"handle":"h1","mode":"rw"})", "shared h1 (alice/h/h1) as rw\n"},
      {{"files", "disable", " a/b c? "}, "DELETE", "/api/v1/files/folders/a%2Fb%20c%3F", "", "stopped sharing a/b c?\n"},
      {{"files", "disable", "-user=bob", "h1"}, "DELETE", "/api/v1/files/folders/h1?owner=bob", "", "stopped sharing h1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    ASSERT_FALSE(r.err) << r.err.message();
    auto req = console_.requests().back();
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(r.out, c.out);
  }

  // Scripting the route again changes its reply. With online false the command still succeeds, and
  // adds a second line naming the host from the daemon member.
  console_.on("POST", "/api/v1/files/folders",
              testkit::json(200, R"({"handle":"h2","target":"alice/lap/h2","daemon":"alice/lap","mode":"ro",)"
                                 R"("online":false,"enabled":true})"));
  auto r = run({"files", "enable", "h2"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "shared h2 (alice/lap/h2) as ro\nalice/lap is offline; it will pick this up when it reconnects.\n");
}

TEST_F(FilesTest, MisuseIsRefusedBeforeAnyRequest) {
  // A wrong number of handles brings the usage text, a bad flag or flag value just the message. In
  // the first row flag parsing stops at "h1", so "-mode" and "rw" count as two more handles. A
  // blank handle counts as none. The mode, unlike the handle, is neither trimmed nor matched
  // without regard to case.
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool usage;  // the command's usage text went to standard error
  } cases[] = {
      {{"files", "enable", "h1", "-mode", "rw"}, "files enable needs exactly one folder handle", true},
      {{"files", "enable"}, "files enable needs exactly one folder handle", true},
      {{"files", "enable", "  "}, "files enable needs exactly one folder handle", true},
      {{"files", "enable", "-mode", "RW", "h1"}, "invalid -mode \"RW\" (ro | rw)", false},
      {{"files", "enable", "-mode", " ro", "h1"}, "invalid -mode \" ro\" (ro | rw)", false},
      {{"files", "disable"}, "files disable needs exactly one folder handle", true},
      {{"files", "disable", "a", "b"}, "files disable needs exactly one folder handle", true},
      {{"files", "disable", ""}, "files disable needs exactly one folder handle", true},
      {{"files", "folders", "-bogus"}, "flag provided but not defined: -bogus", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.err.message(), c.err);
    // These errors carry no exit status of their own, in contrast to the refused names and
    // permanent refusals tested below, which carry 2.
    EXPECT_EQ(errs::exitCode(r.err), std::nullopt);
    EXPECT_EQ(r.out, "");
    if (c.usage) {
      EXPECT_EQ(r.err_text.rfind("usage: halvanectl " + c.args[0] + " " + c.args[1] + " <handle>", 0), 0u) << r.err_text;
      EXPECT_THAT(r.err_text, Not(HasSubstr("  -user string")));  // no flag listing
    }
  }
  // Checked once after the loop, so a request sent by any of the rows fails the test.
  EXPECT_EQ(console_.count(), 0u);
}

// A handle or name of "." or ".." would reach the Console as a path
// segment that the HTTP layer resolves (DELETE /api/v1/files/): an argument
// error, exit status 2, whatever the family, and nothing is sent.
TEST_F(FilesTest, NamesThatWouldChangeTheRequestPathAreRefused) {
  // With a 200 ready for everything, a request that slipped through would look like a success and
  // be caught by the checks below, not be hidden behind a server error.
  console_.fallback(testkit::json(200, "{}"));
  for (std::vector<std::string> args : {std::vector<std::string>{"files", "disable", ".."},
                                        {"files", "disable", " . "},
                                        {"signals", "source", "rm", ".."}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto r = run(args);
    // The message quotes the name after trimming: " . " is reported as ".", which also shows that
    // trimming comes before the check.
    std::string name(args.back() == ".." ? ".." : ".");
    EXPECT_EQ(r.err.message(), "invalid name \"" + name + "\": a name cannot be empty, \".\" or \"..\"");
    EXPECT_EQ(errs::exitCode(r.err), 2);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(console_.count(), 0u);
}

TEST_F(FilesTest, HelpIsTheUsageTextAndSucceeds) {
  for (const char* verb : {"folders", "enable", "disable"}) {
    // Asking for help counts as success here: no error comes back, the text goes to standard
    // error, and standard output stays empty for anything reading it.
    auto r = run({"files", verb, "-h"});
    EXPECT_FALSE(r.err) << verb << ": " << r.err.message();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err_text.rfind(std::string("usage: halvanectl files ") + verb + " ", 0), 0u) << r.err_text;
    EXPECT_THAT(r.err_text, HasSubstr("the operator token"));
    EXPECT_THAT(r.err_text, HasSubstr("\n  -user string\n    \taccount whose folders to act on; required for the operator token"));
  }
  EXPECT_THAT(run({"files", "enable", "-h"}).err_text,
              HasSubstr("\n  -mode string\n    \t\"ro\" or \"rw\"; empty keeps the current mode. Never above the host's ceiling\n"));
  EXPECT_EQ(console_.count(), 0u);
}

TEST_F(FilesTest, PermanentRefusalsEndWithStatusTwo) {
  // The 4xx replies must give an error carrying status 2. The 500 must still be an error but carry
  // no status, which keeps a server failure distinct from a refusal.
  struct Case {
    testkit::Reply reply;
    std::optional<int> status;
  } cases[] = {
      {testkit::envelope(404, "not_found", "no such folder"), 2},
      {testkit::envelope(409, "conflict", "not declared"), 2},
      {testkit::envelope(400, "invalid_request", "mode rw is above the ceiling ro"), 2},
      {testkit::envelope(403, "scope_denied", "no", {"files:manage"}), 2},
      {testkit::envelope(500, "internal", "boom"), std::nullopt},
  };
  for (const Case& c : cases) {
    // Both routes get the same reply on each turn, so disable (DELETE) and enable (POST) are held
    // to the same mapping.
    console_.on("DELETE", "/api/v1/files/folders/h1", c.reply);
    console_.on("POST", "/api/v1/files/folders", c.reply);
    for (auto args : std::vector<std::vector<std::string>>{{"files", "disable", "h1"}, {"files", "enable", "h1"}}) {
      auto r = run(args);
      // ASSERT stops the test if the command succeeded, so the status below is read from a real
      // error; otherwise the 500 row, which expects no status, could pass on a success.
      ASSERT_TRUE(r.err) << args[1];
      EXPECT_EQ(errs::exitCode(r.err), c.status) << args[1] << ": " << r.err.message();
    }
  }
}

}  // namespace
