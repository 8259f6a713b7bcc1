// The folder endpoints on the wire: the owner query, the optional mode, the
// handle as one escaped path segment, and the record decoded from the
// Console's answer.
#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/folders.h"
#include "testkit/server.h"

namespace {

class FoldersTest : public ::testing::Test {
protected:
  testkit::Server srv;
  ctx::Context bg = ctx::background();
  apiclient::Client client = apiclient::New(srv.url(), "tok");
  apiclient::FoldersAPI api{client};

  const testkit::Request& last() {
    reqs = srv.requests();
    return reqs.back();
  }
  std::vector<testkit::Request> reqs;
};

constexpr const char* kFolder =
    R"({"handle":"alice-nas-photos","target":"alice/nas/photos","daemon":"alice/nas","folder":"photos",)"
    R"("ceiling":"rw","mode":"ro","enabled":true,"advertised":true,"shareable":true,"state":"active",)"
    R"("free_bytes":1536,"online":false,"future_key":[1,2]})";

TEST_F(FoldersTest, ListSendsTheOwnerOnlyWhenGiven) {
  srv.on("GET", "/api/v1/files/folders", testkit::json(200, std::string("[") + kFolder + "]"));
  auto folders = api.FileFolders(bg, "");
  EXPECT_EQ(last().target, "/api/v1/files/folders");
  ASSERT_EQ(folders.size(), 1u);
  const apiclient::FileFolder& f = folders[0];
  EXPECT_EQ(f.Handle, "alice-nas-photos");
  EXPECT_EQ(f.Target, "alice/nas/photos");
  EXPECT_EQ(f.Daemon, "alice/nas");
  EXPECT_EQ(f.Mode, "ro");
  EXPECT_TRUE(f.Enabled && f.Advertised && f.Shareable);
  EXPECT_FALSE(f.NeedsReconfirm || f.Online);
  EXPECT_EQ(f.FreeBytes, 1536);
  EXPECT_EQ(f.Error, "");

  api.FileFolders(bg, "bob smith");
  EXPECT_EQ(last().target, "/api/v1/files/folders?owner=bob+smith");

  srv.on("GET", "/api/v1/files/folders", testkit::json(200, "null"));
  EXPECT_TRUE(api.FileFolders(bg, "").empty());
}

TEST_F(FoldersTest, EnableSendsModeOnlyWhenGivenAndReturnsTheFolder) {
  srv.on("POST", "/api/v1/files/folders", testkit::json(200, kFolder));
  apiclient::FileFolder f = api.EnableFileFolder(bg, "", "alice-nas-photos", "");
  EXPECT_EQ(last().target, "/api/v1/files/folders");
  EXPECT_EQ(last().body, R"({"handle":"alice-nas-photos"})");
  EXPECT_EQ(f.Target, "alice/nas/photos");

  api.EnableFileFolder(bg, "alice", "alice-nas-photos", "rw");
  EXPECT_EQ(last().target, "/api/v1/files/folders?owner=alice");
  EXPECT_EQ(last().body, R"({"handle":"alice-nas-photos","mode":"rw"})");
}

TEST_F(FoldersTest, DisableEscapesTheHandleAsOneSegment) {
  srv.fallback(testkit::json(200, "{}"));
  api.DisableFileFolder(bg, "", "alice-nas-photos");
  EXPECT_EQ(last().method, "DELETE");
  EXPECT_EQ(last().target, "/api/v1/files/folders/alice-nas-photos");
  api.DisableFileFolder(bg, "alice", "odd/handle name?");
  EXPECT_EQ(last().target, "/api/v1/files/folders/odd%2Fhandle%20name%3F?owner=alice");
}

TEST_F(FoldersTest, RefusalsKeepTheirKind) {
  srv.on("POST", "/api/v1/files/folders", testkit::envelope(409, "conflict", "folder is not declared by its host"));
  try {
    api.EnableFileFolder(bg, "", "alice-nas-photos", "");
    ADD_FAILURE() << "no failure";
  } catch (const errs::Failure& e) {
    EXPECT_TRUE(errs::is(e.error(), apiclient::ErrConflict)) << e.error().message();
  }
  EXPECT_EQ(srv.count(), 1u);  // a POST is never retried
}

}  // namespace
