// Answers that are not the Console's and addresses that are not to be used:
// an HTML page is never a success on an API path, and a base address with
// a user name and password sends nothing and shows no secret.
#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "apiclient/errors.h"
#include "apiclient/inventory.h"
#include "apiclient/publishing.h"
#include "testkit/server.h"

namespace {

errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& fl) {
    return fl.error();
  }
  return {};
}

TEST(Refusals, AnHTMLPageAnsweringAWriteIsNoSuccess) {
  testkit::Server srv;
  apiclient::Client client = apiclient::New(srv.url(), "tok");
  apiclient::PublishingAPI pub(client);
  apiclient::InventoryAPI inv(client);
  ctx::Context bg = ctx::background();
  srv.fallback(testkit::html(200, "\r\n<!doctype html><title>Sign in</title>"));
  struct Case {
    const char* what;
    std::function<void()> call;
    bool v1;
  } cases[] = {
      {"AddProxyPort", [&] { pub.AddProxyPort(bg, "a/b", ":53", "udp", "a/c/dns"); }, true},
      {"RemoveDaemon", [&] { pub.RemoveDaemon(bg, "a/b"); }, true},
      {"SetDaemonProxy", [&] { pub.SetDaemonProxy(bg, "a/b", true); }, true},
      {"DeleteUser", [&] { pub.DeleteUser(bg, "bob"); }, false},
      {"RemoveTakedown", [&] { pub.RemoveTakedown(bg, "x.test"); }, false},
      {"CA", [&] { (void)inv.CA(bg); }, true},
  };
  for (const auto& c : cases) {
    errs::Error e = failureOf(c.call);
    ASSERT_TRUE(e) << c.what;
    const auto* h = errs::as<apiclient::htmlError>(e);
    ASSERT_NE(h, nullptr) << c.what << ": " << e.message();
    EXPECT_EQ(h->Status, 200);
    EXPECT_EQ(errs::is(e, apiclient::ErrEndpointMissing), c.v1) << c.what;
    // It wraps what a decoder would have said of the page.
    EXPECT_EQ(e.unwrap().message(), "invalid character '<' looking for beginning of value") << c.what;
  }
  // Not an API path: the health text is whatever the server says.
  srv.on("GET", "/healthz", testkit::html(200, "<b>ok</b>"));
  EXPECT_EQ(inv.Health(bg), "<b>ok</b>");
  // Empty, JSON and plain answers to a write are the Console's own.
  for (testkit::Reply r : {testkit::text(200, ""), testkit::json(200, "{}"), testkit::text(204, "")}) {
    srv.fallback(r);
    EXPECT_FALSE(failureOf([&] { pub.RemoveDaemon(bg, "a/b"); }));
  }
}

TEST(Refusals, ABaseWithAPasswordSendsNothing) {
  testkit::Server srv;
  srv.fallback(testkit::json(200, "{}"));
  std::string base = "http://alice:s3cret@127.0.0.1:" + std::to_string(srv.port()) + "/";
  apiclient::Client client = apiclient::New(base, "tok");
  EXPECT_EQ(client.Base(), "http://xxxxx@127.0.0.1:" + std::to_string(srv.port()));
  EXPECT_EQ(client.BaseHost(), "127.0.0.1");
  errs::Error e = failureOf([&] { client.doJSON(ctx::background(), "GET", "/api/v1/t", std::nullopt, nullptr); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "the Console URL " + client.Base() +
                             " must not carry a user name or password: keep the token in `login`, not in the URL");
  EXPECT_EQ(srv.count(), 0u);
  // Without a scheme, or with only a user name, it is the same.
  for (const char* b : {"bob@127.0.0.1:1", "https://hvt_token@console.test"}) {
    apiclient::Client c = apiclient::New(b, "tok");
    EXPECT_EQ(c.Base().find("bob"), std::string::npos);
    EXPECT_EQ(c.Base().find("hvt_token"), std::string::npos);
    EXPECT_TRUE(failureOf([&] { (void)apiclient::InventoryAPI(c).Health(ctx::background()); })) << b;
  }
}

}  // namespace
