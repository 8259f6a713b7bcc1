// A table of Console calls, each with the one request it must put on the
// wire: method, path with query, and the exact body bytes.
#pragma once

#include <functional>
#include <span>

#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "testkit/server.h"

namespace apiclient::testing {

struct WireCase {
  const char* name;
  std::function<void(const Client&, const ctx::Context&)> call;
  const char* method;
  const char* target;
  const char* body;
};

class WireTest : public ::testing::Test {
protected:
  testkit::Server srv;
  ctx::Context bg = ctx::background();
  Client client = New(srv.url(), "tok");

  void expectRequests(std::span<const WireCase> cases) {
    for (const WireCase& tc : cases) {
      SCOPED_TRACE(tc.name);
      size_t before = srv.count();
      tc.call(client, bg);
      auto reqs = srv.requests();
      ASSERT_EQ(reqs.size(), before + 1);
      EXPECT_EQ(reqs.back().method, tc.method);
      EXPECT_EQ(reqs.back().target, tc.target);
      EXPECT_EQ(reqs.back().body, tc.body);
    }
  }
};

}  // namespace apiclient::testing
