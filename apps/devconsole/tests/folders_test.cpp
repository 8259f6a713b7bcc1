// Shared folders in the emulator, through the project's client: what each
// owner sees, the rules of the sharing switch, the re-confirmation a
// returning folder needs, and the scopes that guard it.
#include <gtest/gtest.h>

#include <algorithm>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/folders.h"
#include "apiclient/publishing.h"
#include "ctx/context.h"
#include "devconsole/seed.h"
#include "devconsole/server.h"

namespace devconsole {
namespace {

// Gives each test a new server with its own copy of the demo account, so a switch changed in one
// test does not show in the next.
class Folders : public ::testing::Test {
protected:
  void SetUp() override {
    Account a = demoAccount(1'800'000'000);
    a.Clock = 1'800'000'000;
    // One token for each scope under test. The default "tok" from the options is the operator's
    // and is not in this list.
    a.Tokens = {{"tok_read", {"read"}}, {"tok_files", {"files:manage"}}, {"tok_hosts", {"hosts:manage"}}};
    server = std::make_unique<Server>(Options{"tok", std::move(a), "127.0.0.1:0", false});
    server->start();
  }
  apiclient::Client client(const std::string& token = "tok") { return apiclient::New(server->baseURL(), token); }
  // Fetches the listing again on each call, so the result shows the state after earlier changes.
  // An unknown handle records a failure and yields an empty folder, so the checks that follow
  // still run.
  apiclient::FileFolder folder(const std::string& handle, const std::string& owner = "") {
    auto c = client();
    for (const auto& f : apiclient::FoldersAPI(c).FileFolders(cx, owner)) {
      if (f.Handle == handle) return f;
    }
    ADD_FAILURE() << "no folder " << handle;
    return {};
  }
  // The sentinel a refused call matches, as a name.
  template <class F>
  std::string refusal(F&& f) {
    try {
      f();
    } catch (const errs::Failure& e) {
      // The first sentinel that matches gives the name. An error matching none of the four comes
      // back as its message, so a failed comparison prints what really happened.
      for (auto [name, s] : {std::pair{"not_found", &apiclient::ErrNotFound}, {"conflict", &apiclient::ErrConflict},
                             {"invalid", &apiclient::ErrInvalid}, {"scope", &apiclient::ErrScopeDenied}}) {
        if (errs::is(e.error(), *s)) return name;
      }
      return e.error().message();
    }
    // Tells a call that went through from a refused one; a test can expect this value too.
    return "accepted";
  }

  std::unique_ptr<Server> server;
  ctx::Context cx;
};

TEST_F(Folders, EachOwnerSeesTheFoldersOfItsHosts) {
  auto c = client();
  auto mine = apiclient::FoldersAPI(c).FileFolders(cx, "");
  ASSERT_FALSE(mine.empty());
  // rfind with position 0 looks at the start alone, so this is a prefix test.
  for (const auto& f : mine) EXPECT_EQ(f.Daemon.rfind("alice/", 0), 0u) << f.Daemon;
  auto bobs = apiclient::FoldersAPI(c).FileFolders(cx, "bob");
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_EQ(bobs[0].Handle, "bob-vm1-wiki-data");
  EXPECT_EQ(bobs[0].Target, "bob/vm1/wiki-data");
  // An owner that does not exist is an error, not an empty list.
  EXPECT_EQ(refusal([&] { apiclient::FoldersAPI(c).FileFolders(cx, "nobody"); }), "not_found");

  // The demo account shows every state a listing tells apart.
  EXPECT_TRUE(folder("alice-web1-photos").Shareable);
  EXPECT_FALSE(folder("alice-db1-dumps").Enabled);
  EXPECT_TRUE(folder("alice-db1-scratch").NeedsReconfirm);
  EXPECT_FALSE(folder("alice-db1-scratch").Shareable);
  EXPECT_FALSE(folder("alice-web1-old-share").Advertised);
  EXPECT_EQ(folder("alice-db1-media").State, "error");
  EXPECT_FALSE(folder("alice-laptop-notes").Online);
}

TEST_F(Folders, EnableNarrowsNeverWidensAndRemembersTheMode) {
  auto c = client();
  apiclient::FoldersAPI api(c);
  // A first share without a mode is read-only; rw above a ro ceiling is
  // refused and changes nothing.
  auto dumps = api.EnableFileFolder(cx, "", "alice-db1-dumps", "");
  EXPECT_EQ(dumps.Mode, "ro");
  EXPECT_TRUE(dumps.Shareable);
  EXPECT_EQ(refusal([&] { api.EnableFileFolder(cx, "", "alice-db1-dumps", "rw"); }), "invalid");
  EXPECT_EQ(refusal([&] { api.EnableFileFolder(cx, "", "alice-db1-dumps", "RW"); }), "invalid");
  // Read back from the listing, because the refused calls return no folder to inspect.
  EXPECT_EQ(folder("alice-db1-dumps").Mode, "ro");

  // Disabling keeps the mode for the next enable.
  auto photos = api.EnableFileFolder(cx, "", "alice-web1-photos", "rw");
  EXPECT_EQ(photos.Mode, "rw");
  api.DisableFileFolder(cx, "", "alice-web1-photos");
  EXPECT_FALSE(folder("alice-web1-photos").Enabled);
  // An empty mode means "ro" on a first share, but here it brings back the "rw" chosen before the
  // folder was disabled.
  EXPECT_EQ(api.EnableFileFolder(cx, "", "alice-web1-photos", "").Mode, "rw");

  // A folder the host stopped declaring cannot be enabled; one that came
  // back is re-confirmed by enabling it.
  EXPECT_EQ(refusal([&] { api.EnableFileFolder(cx, "", "alice-web1-old-share", ""); }), "conflict");
  auto scratch = api.EnableFileFolder(cx, "", "alice-db1-scratch", "");
  EXPECT_FALSE(scratch.NeedsReconfirm);
  EXPECT_TRUE(scratch.Shareable);

  EXPECT_EQ(refusal([&] { api.EnableFileFolder(cx, "", "alice-web1-nope", ""); }), "not_found");
  EXPECT_EQ(refusal([&] { api.DisableFileFolder(cx, "", "alice-web1-nope"); }), "not_found");
  // Another owner's folder is not found under this one.
  EXPECT_EQ(refusal([&] { api.EnableFileFolder(cx, "", "bob-vm1-wiki-data", ""); }), "not_found");
  // The handle refused just above is accepted once the owner is named, so the refusal came from
  // the owner and not from the folder.
  EXPECT_TRUE(api.EnableFileFolder(cx, "bob", "bob-vm1-wiki-data", "rw").Shareable);
}

// A display handle is the target with each "/" turned into "-". Both "alice/web1-x" with "y" and
// "alice/web1" with "x-y" give "alice-web1-x-y", so the handle alone cannot say which folder is
// meant, while the full target can.
TEST_F(Folders, ADisplayHandleTwoFoldersShareIsAConflictTheTargetResolves) {
  {
    auto a = server->account();
    // The second folder needs a host of its own in the account. A copy of the first host serves,
    // with only the name changed.
    a->Hosts.push_back(a->Hosts[0]);
    a->Hosts.back().Name = "alice/web1-x";
    a->Folders.declare("alice/web1-x", "y", "rw");
    a->Folders.declare("alice/web1", "x-y", "rw");
  }
  auto c = client();
  apiclient::FoldersAPI api(c);
  EXPECT_EQ(refusal([&] { api.EnableFileFolder(cx, "", "alice-web1-x-y", ""); }), "conflict");
  EXPECT_EQ(api.EnableFileFolder(cx, "", "alice/web1/x-y", "").Target, "alice/web1/x-y");
  // A handle with "/" travels as one escaped segment.
  api.DisableFileFolder(cx, "", "alice/web1-x/y");
  // A target with one part too many matches nothing; it is not cut down to the folder it begins
  // with.
  EXPECT_EQ(refusal([&] { api.DisableFileFolder(cx, "", "alice/web1/x-y/extra"); }), "not_found");
}

TEST_F(Folders, ScopesGuardTheSwitch) {
  auto reader = client("tok_read");
  EXPECT_FALSE(apiclient::FoldersAPI(reader).FileFolders(cx, "").empty());
  // "read" covers the listing but neither direction of the switch. The refusal names the scope
  // although the folder exists and could be enabled.
  EXPECT_EQ(refusal([&] { apiclient::FoldersAPI(reader).EnableFileFolder(cx, "", "alice-db1-dumps", ""); }), "scope");
  EXPECT_EQ(refusal([&] { apiclient::FoldersAPI(reader).DisableFileFolder(cx, "", "alice-web1-photos"); }), "scope");
  auto files = client("tok_files");
  EXPECT_EQ(refusal([&] { apiclient::FoldersAPI(files).DisableFileFolder(cx, "", "alice-web1-photos"); }), "accepted");
  auto hosts = client("tok_hosts");
  // Managing hosts does not include seeing their folders, even for a plain listing.
  EXPECT_EQ(refusal([&] { apiclient::FoldersAPI(hosts).FileFolders(cx, ""); }), "scope");
}

TEST_F(Folders, RemovingAHostTakesItsFoldersAndTheAccountStillLoads) {
  auto c = client();
  apiclient::PublishingAPI(c).RemoveDaemon(cx, "alice/db1");
  for (const auto& f : apiclient::FoldersAPI(c).FileFolders(cx, "")) EXPECT_NE(f.Daemon, "alice/db1");
  auto a = server->account();
  // validate() throws for a folder whose host is not in the account, as the broken copy below
  // shows. Passing here proves that the removal left no such folder behind.
  EXPECT_NO_THROW(a->validate());
  // A copy takes the damage, so the account the server is using stays valid.
  Account broken = *a;
  broken.Folders.declare("alice/ghost", "x", "ro");
  EXPECT_THROW(broken.validate(), errs::Failure);
}

}  // namespace
}  // namespace devconsole
