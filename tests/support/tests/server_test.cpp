/*
 * Drives testkit::Server over real loopback HTTP with an httplib client and checks both the
 * replies and the server's record of requests. Each test registers replies first, then connects to
 * the port the server reports. The cases cover scripted sequences, delays, redirects, dropped
 * connections and shutdown during a pending reply.
 */
#include "testkit/server.h"

#include <httplib.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST(Server, RepliesInOrderThenRepeatsTheLastAndRecords) {
  testkit::Server s;
  // Two replies serve three GETs: 503, then 200, then 200 again because the last entry repeats.
  s.script("GET", "/a", {testkit::text(503, "busy"), testkit::json(200, "{}").header("X-N", "2")});
  httplib::Client c("127.0.0.1", s.port());
  auto r1 = c.Get("/a?x=1 2", {{"Authorization", "Bearer t"}});
  auto r2 = c.Get("/a");
  auto r3 = c.Get("/a");
  auto r4 = c.Post("/b", "payload", "application/json");
  ASSERT_TRUE(r1 && r2 && r3 && r4);
  EXPECT_EQ(r1->status, 503);
  EXPECT_EQ(r1->body, "busy");
  EXPECT_EQ(r2->status, 200);
  EXPECT_EQ(r2->get_header_value("X-N"), "2");
  EXPECT_EQ(r2->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r3->status, 200);
  EXPECT_EQ(r4->status, 404);  // unscripted

  auto all = s.requests();
  ASSERT_EQ(all.size(), 4u);
  // The query sent with the first request is not part of the recorded path, so all three GETs
  // match "/a".
  EXPECT_EQ(all[0].path, "/a");
  EXPECT_EQ(all[0].header("authorization"), "Bearer t");
  EXPECT_EQ(s.requests("GET", "/a").size(), 3u);
  auto posts = s.requests("POST", "/b");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "payload");
  EXPECT_LE(all[0].at, all[1].at);
}

TEST(Server, DelayAndRedirectAndDrop) {
  testkit::Server s;
  s.on("GET", "/slow", testkit::text(200, "ok").after(150ms));
  s.on("GET", "/moved", testkit::redirect(302, "http://127.0.0.1:1/elsewhere"));
  s.on("GET", "/drop", testkit::dropConnection());
  httplib::Client c("127.0.0.1", s.port());
  auto t0 = std::chrono::steady_clock::now();
  auto slow = c.Get("/slow");
  ASSERT_TRUE(slow);
  // The clock starts before the request, so the elapsed time includes the full delay.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
  auto moved = c.Get("/moved");  // the test client does not follow either
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->get_header_value("Location"), "http://127.0.0.1:1/elsewhere");
  auto dropped = c.Get("/drop");
  EXPECT_FALSE(dropped);
}

TEST(Server, StopsPromptlyWhileAReplyIsDelayed) {
  auto s = std::make_unique<testkit::Server>();
  s->on("GET", "/hang", testkit::text(200, "late").after(60s));
  // The port is captured by value because s is reset while this thread may still be running.
  std::thread t([port = s->port()] {
    httplib::Client c("127.0.0.1", port);
    c.Get("/hang");
  });
  while (s->count() == 0) std::this_thread::sleep_for(5ms);
  // A non-zero count means the request has arrived, so the reset happens with the 60s reply
  // pending.
  auto t0 = std::chrono::steady_clock::now();
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  t.join();
}

}  // namespace
