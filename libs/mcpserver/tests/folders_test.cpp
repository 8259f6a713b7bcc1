// The folder tools against a scripted Console: the status sentence of each
// state, the host filter, what each switch sends (and what it refuses to
// send), the warnings of an enable, and the folder-specific error texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace mcpserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks the folder tools from both sides: the text and structured result a caller gets, and the
// requests that reach the scripted Console. folder() builds a record of a healthy, online, shared
// rw folder, and each test overrides just the keys that put it in another state. The Folders
// fixture registers the replies common to the tests before each one, and a test adds its folder
// routes before calling a tool. Since the Console's replies are fixed, any trimming, filtering or
// wording seen in a result is the work of the tool server.
json folder(const std::string& daemon, const std::string& name, json extra = json::object()) {
  std::string handle = daemon + "/" + name;
  // The handle is the full target with each slash turned into a dash: alice/vm1 and photos give
  // alice-vm1-photos. The target keeps its slashes.
  std::replace(handle.begin(), handle.end(), '/', '-');
  json f = {{"handle", handle},     {"target", daemon + "/" + name}, {"daemon", daemon},   {"folder", name},
            {"ceiling", "rw"},      {"mode", "rw"},                  {"enabled", true},    {"advertised", true},
            {"shareable", true},    {"state", "active"},             {"online", true}};
  f.update(extra);
  return f;
}

// Every test starts with the Console knowing its version and the token's user, alice. The folder
// routes are left unset, so a test has to call list() or register its own reply before using a
// tool that needs one.
struct Folders : ToolFixture {
  void SetUp() override {
    info();
    limits("alice");
  }
  // The route is registered without a query, and the same list answers requests that carry
  // ?owner=. The scripted Console does no filtering by owner.
  void list(const json& folders) { console.on("GET", "/api/v1/files/folders", testkit::json(200, folders.dump())); }
  size_t sent(const std::string& method) {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. The path is ignored, so this counts
    // requests to any route.
    for (const auto& r : console.requests()) n += r.method == method;
    return n;
  }
};

// One record per state, with the expected sentences in the same order. When several flags could
// apply, the sentence shows which one decides: gone is still enabled, but its missing declaration
// is what gets reported.
TEST_F(Folders, ListSaysWhyEachFolderIsOrIsNotShared) {
  list(json::array({
      folder("alice/vm1", "photos", {{"free_bytes", 1536}}),
      folder("alice/vm1", "gone", {{"advertised", false}, {"shareable", false}}),
      folder("alice/vm1", "back", {{"needs_reconfirm", true}, {"shareable", false}}),
      folder("alice/vm1", "bad", {{"state", "error"}, {"error", ""}, {"mode", "ro"}}),
      folder("alice/lap", "notes", {{"online", false}, {"state", ""}}),
      folder("alice/lap", "off", {{"enabled", false}, {"shareable", false}}),
      folder("alice/lap", "ro", {{"mode", "ro"}}),
  }));
  json r = ok("files_folder_list");
  // An ASSERT, because the checks below index into this array by position.
  ASSERT_EQ(r["folders"].size(), 7u);
  std::vector<std::string> status;
  for (const json& f : r["folders"]) status.push_back(f["status"]);
  // The errored folder has an empty error text, so its sentence ends right after the colon and
  // space. It also shows that an error takes the place of the usual "shared, ro".
  EXPECT_EQ(status, (std::vector<std::string>{
                        "shared, rw",
                        "its host no longer declares this folder in [[files.folders]]; it is not shared and cannot be "
                        "enabled until the host declares it again",
                        "this folder was removed from its host's config and later came back, so the old approval no "
                        "longer applies; call files_folder_enable to re-confirm it",
                        "the host reports this folder as errored: ",
                        "shared, but the host is offline right now",
                        "not shared; call files_folder_enable to share it",
                        "shared, ro",
                    }));
  const json& first = r["folders"][0];
  EXPECT_EQ(first["handle"], "alice-vm1-photos");
  EXPECT_EQ(first["host"], "alice/vm1");
  EXPECT_EQ(first["shared"], true);
  // 1536 bytes divided by 1024 is 1.5 KiB. The next check shows that a record without free_bytes
  // gets no free_space key at all, not a zero.
  EXPECT_EQ(first["free_space"], "1.5 KiB");
  EXPECT_FALSE(r["folders"][1].contains("free_space"));
  // This is the offline notes folder, whose state came back as an empty string; an empty state is
  // dropped from the result.
  EXPECT_FALSE(r["folders"][4].contains("state"));
  // The four are photos, bad, notes and ro: an errored or offline folder still counts as shared.
  // The other three are gone, back and off.
  EXPECT_EQ(r["summary"], "7 folder(s), 4 currently shared.");
  EXPECT_EQ(r["next_steps"].size(), 3u);
  // With no username argument the request carries no owner query.
  EXPECT_EQ(console.requests().back().target, "/api/v1/files/folders");
}

// The list holds two hosts called vm1 under different users, plus vm10, so a filter that ignored
// the user or matched by prefix would return too much. username sets the owner query and completes
// a bare host, but does not change a host that is already qualified. A blank host means no filter.
TEST_F(Folders, TheHostFilterQualifiesBareNames) {
  list(json::array({folder("alice/vm1", "a"), folder("bob/vm1", "b"), folder("alice/vm10", "c")}));
  struct Case {
    json args;
    std::vector<std::string> handles;
    std::string target;
  } cases[] = {
      {{{"host", "vm1"}, {"username", "alice"}}, {"alice-vm1-a"}, "/api/v1/files/folders?owner=alice"},
      {{{"host", " vm1 "}}, {"alice-vm1-a"}, "/api/v1/files/folders"},  // the token's own user
      {{{"host", "bob/vm1"}, {"username", "alice"}}, {"bob-vm1-b"}, "/api/v1/files/folders?owner=alice"},
      {{{"host", "  "}, {"username", " bob "}}, {"alice-vm1-a", "bob-vm1-b", "alice-vm10-c"}, "/api/v1/files/folders?owner=bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json r = ok("files_folder_list", c.args);
    std::vector<std::string> handles;
    for (const json& f : r["folders"]) handles.push_back(f["handle"]);
    EXPECT_EQ(handles, c.handles);
    bool listed = false;
    // Looks through the requests rather than at the last one, because resolving a bare host can
    // add a request to the limits route.
    for (const auto& q : console.requests()) listed = listed || q.target == c.target;
    EXPECT_TRUE(listed) << c.target;
  }
  // A qualified host never asks who the token is.
  size_t whoami = 0;
  for (const auto& q : console.requests()) whoami += q.target == "/api/v1/limits";
  // Only the second case needs the lookup: the first names its user, the third is already
  // qualified and the fourth has no host to complete.
  EXPECT_EQ(whoami, 1u);
}

TEST_F(Folders, AnEmptyListSaysWhereFoldersComeFrom) {
  list(json::array());
  json r = ok("files_folder_list");
  // The key must be present as an empty array; a missing key would read as null and fail here.
  EXPECT_EQ(r["folders"], json::array());
  EXPECT_EQ(r["summary"], "This account has no folders.");
  EXPECT_THAT(r["next_steps"][0].get<std::string>(), StartsWith("a folder is created by the HOST, not here"));
}

// The scripted reply stays the same for both calls: mode ro under a ceiling of rw, offline and
// errored, which sets off all three warnings at once. What differs between the calls is the mode
// argument.
TEST_F(Folders, EnableSendsTheNormalisedModeAndWarns) {
  console.on("POST", "/api/v1/files/folders",
             testkit::json(200, folder("alice/lap", "notes", {{"mode", "ro"}, {"online", false}, {"state", "error"},
                                                              {"error", "disk full"}})
                                    .dump()));
  json r = ok("files_folder_enable", {{"handle", " alice-lap-notes "}, {"username", " alice "}});
  auto req = console.requests().back();
  EXPECT_EQ(req.target, "/api/v1/files/folders?owner=alice");
  // Without a mode argument the key is left out of the body, not sent empty, so the Console is not
  // asked to change the mode. The handle is sent trimmed.
  EXPECT_EQ(req.body, R"({"handle":"alice-lap-notes"})");
  // The target and mode come from the Console's reply, as the caller gave neither.
  EXPECT_EQ(r["summary"], "Sharing alice-lap-notes (alice/lap/notes) as ro.");
  EXPECT_EQ(r["folder"]["target"], "alice/lap/notes");
  EXPECT_EQ(r["warnings"], json({"alice/lap is offline, so it has not applied this yet; it will when it reconnects.",
                                 "this folder is shared read-only even though its host allows rw; call this tool "
                                 "again with mode=rw to allow writes.",
                                 "the host reports this folder as errored: disk full"}));

  r = ok("files_folder_enable", {{"handle", "alice-lap-notes"}, {"mode", " RW "}});
  // The mode is trimmed and lowercased before it is sent. Keys in the body are in alphabetical
  // order, so the exact string can be compared.
  EXPECT_EQ(console.requests().back().body, R"({"handle":"alice-lap-notes","mode":"rw"})");
  // A mode was asked for, so the read-only note is not given.
  EXPECT_EQ(r["warnings"].size(), 2u);
}

// Each text is compared whole, including the fix line. A rejected mode is quoted as the caller
// typed it, Rx and not rx, while the handle in the confirm message is trimmed.
TEST_F(Folders, ArgumentErrorsSendNothing) {
  struct Case {
    const char* tool;
    json args;
    std::string text;
  } cases[] = {
      {"files_folder_enable", {{"handle", "  "}},
       "files_folder_enable failed: invalid_argument\nhandle is required.\nfix: call files_folder_list and pass a handle "
       "from it verbatim."},
      {"files_folder_enable", {{"handle", "h"}, {"mode", "Rx"}},
       "files_folder_enable failed: invalid_argument\nmode \"Rx\" is not a folder mode.\nfix: mode is \"ro\" or \"rw\", "
       "or omit it to keep the folder's current mode."},
      {"files_folder_disable", {{"handle", ""}, {"confirm", true}},
       "files_folder_disable failed: invalid_argument\nhandle is required.\nfix: call files_folder_list and pass a "
       "handle from it verbatim."},
      {"files_folder_disable", {{"handle", " alice-vm1-a "}, {"confirm", false}},
       "files_folder_disable failed: invalid_argument\nconfirm must be true: disabling alice-vm1-a closes any live "
       "browser session on it.\nfix: ask the user to confirm, then call this tool again with confirm=true. No files "
       "are deleted and the host keeps declaring the folder."},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(c.tool, c.args), c.text) << c.args.dump();
  // Counts just the two methods that change sharing; a read would not fail this check.
  EXPECT_EQ(sent("POST") + sent("DELETE"), 0u);
}

TEST_F(Folders, DisableEscapesTheHandle) {
  // A fallback reply is used because the escaped handle is part of the path, which is then checked
  // from the recorded request.
  console.fallback(testkit::json(200, "{}"));
  json r = ok("files_folder_disable", {{"handle", " a/b c "}, {"confirm", true}, {"username", "bob"}});
  EXPECT_EQ(console.requests().back().method, "DELETE");
  // The slash must become %2F or it would split the handle into two path segments. The result
  // below shows the handle unescaped but trimmed.
  EXPECT_EQ(console.requests().back().target, "/api/v1/files/folders/a%2Fb%20c?owner=bob");
  EXPECT_EQ(r["handle"], "a/b c");
  EXPECT_EQ(r["summary"], "Stopped sharing a/b c.");
  EXPECT_THAT(r["next_steps"][0].get<std::string>(), HasSubstr("its mode is remembered"));
}

// The two 404 replies must be told apart: one with the API's error envelope means the folder is
// unknown, while a plain text 404 means the Console lacks the route and is reported as outdated.
// The 400, 409 and 500 replies each map to their own error kind and advice.
TEST_F(Folders, RefusalsGetTheFolderTexts) {
  struct Case {
    testkit::Reply reply;
    std::string head, fix;
  } cases[] = {
      {testkit::envelope(404, "not_found", "no folder \"x\""),
       "files_folder_enable failed: not_found\nNo folder with that handle is advertised by any host on this "
       "account.\n",
       "fix: call files_folder_list and copy a handle from it exactly."},
      {testkit::text(404, "404 page not found\n"), "files_folder_enable failed: console_outdated\n",
       "fix: this is a version mismatch"},
      {testkit::envelope(409, "conflict", "x is no longer declared by its host"),
       "files_folder_enable failed: conflict\nPOST ", "fix: the message says which case"},
      {testkit::envelope(400, "invalid_request", "mode rw is above the ceiling ro"),
       "files_folder_enable failed: invalid_argument\n", "fix: the Console can only narrow"},
      {testkit::envelope(500, "internal", "boom"), "files_folder_enable failed: console_error\n", "fix: a Console-side"},
  };
  for (const Case& c : cases) {
    // Registering the route again replaces the reply from the previous case, so the tool server
    // can stay the same throughout the loop.
    console.on("POST", "/api/v1/files/folders", c.reply);
    std::string t = fails("files_folder_enable", {{"handle", "x"}});
    EXPECT_THAT(t, StartsWith(c.head));
    // The leading newline checks that the advice starts a line of its own.
    EXPECT_THAT(t, HasSubstr("\n" + c.fix));
  }
  console.on("GET", "/api/v1/files/folders", testkit::envelope(400, "invalid_request", "operator must name an owner"));
  // The list tool maps a 400 to the same error kind, under its own name.
  EXPECT_THAT(fails("files_folder_list"), StartsWith("files_folder_list failed: invalid_argument\n"));
}

}  // namespace
}  // namespace mcpserver::testing
