#include "apiclient/errors.h"

#include <map>

#include <gtest/gtest.h>

#include "apiclient/client.h"
#include "ctx/context.h"
#include "testkit/server.h"

namespace {

using namespace apiclient;

const std::map<std::string, const errs::Error*>& sentinels() {
  static const std::map<std::string, const errs::Error*> m = {
      {"Transport", &ErrTransport}, {"Unauthorized", &ErrUnauthorized},
      {"Forbidden", &ErrForbidden}, {"ScopeDenied", &ErrScopeDenied},
      {"Quota", &ErrQuota},         {"NotFound", &ErrNotFound},
      {"Conflict", &ErrConflict},   {"RateLimited", &ErrRateLimited},
      {"Server", &ErrServer},       {"EndpointMissing", &ErrEndpointMissing},
      {"Invalid", &ErrInvalid},
  };
  return m;
}

// The names of the sentinels err matches, in name order.
std::string matches(const errs::Error& err) {
  std::string out;
  for (const auto& [name, s] : sentinels()) {
    if (errs::is(err, *s)) out += (out.empty() ? "" : " ") + name;
  }
  return out;
}

std::string env(std::string_view code) {
  return R"({"error":{"code":")" + std::string(code) + R"(","message":"m","status":0}})";
}

constexpr const char* v1 = "https://c.example/api/v1/things?x=1";
constexpr const char* v0 = "https://c.example/api/v0/things";

TEST(Errors, SentinelMessages) {
  std::map<std::string, std::string> want = {
      {"Transport", "console unreachable"},
      {"Unauthorized", "unauthorized"},
      {"Forbidden", "forbidden"},
      {"ScopeDenied", "api token scope does not cover this endpoint"},
      {"Quota", "quota exceeded"},
      {"NotFound", "not found"},
      {"Conflict", "conflict"},
      {"RateLimited", "rate limited"},
      {"Server", "console error"},
      {"EndpointMissing", "console does not implement this endpoint"},
      {"Invalid", "invalid request"},
  };
  for (const auto& [name, s] : sentinels()) EXPECT_EQ(s->message(), want[name]) << name;
}

TEST(Errors, MatchingTable) {
  struct Case {
    const char* url;
    int status;
    const char* type;
    std::string body;
    std::string code;
    std::string match;
  } cases[] = {
      // Envelope codes decide alone, whatever the status.
      {v1, 404, "application/json", env("not_found"), "not_found", "NotFound"},
      {v1, 404, "text/plain", "404 page not found", "not_found", "EndpointMissing NotFound"},
      {v0, 404, "text/plain", "404 page not found", "not_found", "NotFound"},
      {v1, 405, "text/plain", "", "method_not_allowed", "EndpointMissing Invalid"},
      {v1, 405, "application/json", env("method_not_allowed"), "method_not_allowed", "EndpointMissing Invalid"},
      {v0, 405, "text/plain", "", "method_not_allowed", "Invalid"},
      {v1, 400, "application/json", env("conflict"), "conflict", "Conflict"},
      {v1, 409, "application/json", env("host_taken"), "host_taken", "Conflict"},
      {v1, 409, "application/json", env("domain_in_use"), "domain_in_use", "Conflict"},
      {v1, 409, "application/json", env("domain_conflict"), "domain_conflict", "Conflict"},
      {v1, 422, "application/json", env("domain_unverified"), "domain_unverified", "Conflict"},
      {v1, 400, "application/json", env("internal"), "internal", "Server"},
      {v1, 404, "application/json", env("forbidden"), "forbidden", "Forbidden"},
      {v1, 403, "application/json", env("not_domain_owner"), "not_domain_owner", "Forbidden"},
      {v1, 413, "text/plain", "big", "too_large", "Invalid"},
      {v1, 400, "text/plain", "bad", "invalid_request", "Invalid"},
      {v1, 410, "application/json", env("domain_target_removed"), "domain_target_removed", "Invalid"},
      {v1, 400, "application/json", env("host_not_under_domain"), "host_not_under_domain", "Invalid"},
      {v1, 429, "text/plain", "", "rate_limited", "RateLimited"},
      {v1, 403, "application/json", env("cert_budget_exhausted"), "cert_budget_exhausted", "RateLimited"},
      {v1, 403, "application/json", env("scope_denied"), "scope_denied", "Forbidden ScopeDenied"},
      {v1, 403, "application/json", env("quota_exceeded"), "quota_exceeded", "Forbidden Quota"},
      {v1, 500, "application/json", env("unauthorized"), "unauthorized", "Unauthorized"},
      // Unknown codes and "error" fall back to the status.
      {v1, 401, "application/json", env("whatever"), "whatever", "Unauthorized"},
      {v1, 403, "application/json", env("whatever"), "whatever", "Forbidden"},
      {v1, 404, "application/json", env("gone_fishing"), "gone_fishing", "NotFound"},
      {v1, 409, "application/json", env("whatever"), "whatever", "Conflict"},
      {v1, 429, "application/json", env("whatever"), "whatever", "RateLimited"},
      {v1, 503, "application/json", env("whatever"), "whatever", "Server"},
      {v1, 418, "application/json", env("error"), "error", "Invalid"},
      {v1, 302, "application/json", env("error"), "error", ""},
      {v1, 304, "text/plain", "", "error", ""},
      {v1, 502, "text/html", "<html>bad gateway</html>", "internal", "Server"},
      {v1, 418, "text/plain", "teapot", "error", "Invalid"},
      // Plain 403 texts the Console uses for scope and quota refusals.
      {v1, 403, "text/plain", "this API token's scope does not cover this endpoint\n", "scope_denied",
       "Forbidden ScopeDenied"},
      {v1, 403, "text/plain", "quota exceeded: 5 hosts", "quota_exceeded", "Forbidden Quota"},
      {v1, 403, "text/plain", "quota exceeded", "forbidden", "Forbidden"},
      {v1, 404, "text/plain", "this API token's scope does not cover this endpoint", "not_found",
       "EndpointMissing NotFound"},
      // Not an envelope: wrong type header, no code, wrong shapes, cut JSON.
      {v1, 404, "text/plain", env("not_found"), "not_found", "EndpointMissing NotFound"},
      {v1, 404, "application/json", R"({"error":{"code":"","message":"m"}})", "not_found",
       "EndpointMissing NotFound"},
      {v1, 404, "application/json", R"({"error":{"code":"not_found","status":"404"}})", "not_found",
       "EndpointMissing NotFound"},
      {v1, 404, "application/json", R"({"error":{"code":"not_found","scopes_allowed":[1]}})", "not_found",
       "EndpointMissing NotFound"},
      {v1, 404, "application/json", R"({"error":"not_found"})", "not_found", "EndpointMissing NotFound"},
      {v1, 404, "application/json", R"(["not_found"])", "not_found", "EndpointMissing NotFound"},
      {v1, 404, "application/json", R"({"error":{"code":"not_found")", "not_found", "EndpointMissing NotFound"},
      // Unknown keys and nulls do not spoil an envelope.
      {v1, 404, "application/problem+json; charset=utf-8",
       R"({"error":{"code":"not_found","message":null,"extra":{"a":[1]},"scopes_allowed":null},"trace":"x"})",
       "not_found", "NotFound"},
      // Paths that only look like /api/v1/.
      {"https://c.example/api/v1", 404, "text/plain", "", "not_found", "NotFound"},
      {"https://c.example/x/api/v1/y", 404, "text/plain", "", "not_found", "NotFound"},
      // The path is compared decoded.
      {"https://c.example/api%2Fv1/y", 404, "text/plain", "", "not_found", "EndpointMissing NotFound"},
      {"https://c.example/api/v1%2Fy", 404, "text/plain", "", "not_found", "EndpointMissing NotFound"},
      {"http://[::1/api/v1/y", 404, "text/plain", "", "not_found", "NotFound"},
  };
  for (const auto& c : cases) {
    errs::Error e = newAPIError("GET", c.url, c.type, c.status, c.body);
    const auto* a = errs::as<APIError>(e);
    ASSERT_NE(a, nullptr);
    std::string where = std::to_string(c.status) + " " + c.body + " " + c.url;
    EXPECT_EQ(a->Code, c.code) << where;
    EXPECT_EQ(matches(e), c.match) << where;
    // Wrapping keeps the classification.
    EXPECT_EQ(matches(errs::Wrap("listing", e)), c.match) << where;
  }
}

TEST(Errors, APIErrorFieldsAndMessages) {
  errs::Error e = newAPIError("POST", v1, "application/json", 403,
                              R"({"error":{"code":"scope_denied","message":"token lacks scope","status":403,)"
                              R"("scopes_allowed":["signals","admin"]}})");
  const auto* a = errs::as<APIError>(e);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->envelope);
  EXPECT_EQ(a->Message, "token lacks scope");
  EXPECT_EQ(e.message(),
            "POST https://c.example/api/v1/things?x=1: 403 scope_denied: token lacks scope "
            "(a token with any of [signals, admin] would be allowed)");
  auto scopes = ScopeDenied(errs::Wrap("ctx", e));
  ASSERT_TRUE(scopes);
  EXPECT_EQ(*scopes, (std::vector<std::string>{"signals", "admin"}));

  errs::Error plain = newAPIError("GET", v0, "text/plain", 404, "  no such app \n");
  EXPECT_EQ(plain.message(), "GET https://c.example/api/v0/things: 404 not_found: no such app");
  EXPECT_FALSE(errs::as<APIError>(plain)->envelope);
  EXPECT_FALSE(ScopeDenied(plain));
  EXPECT_FALSE(ScopeDenied(errs::New("other")));

  // A plain scope refusal carries no list but is still a scope refusal.
  auto bare = ScopeDenied(newAPIError("GET", v1, "", 403, "this API token's scope does not cover this endpoint"));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->empty());

  // Only the head of a long body is kept.
  std::string big(5000, 'x');
  errs::Error longErr = newAPIError("GET", v1, "text/plain", 500, big);
  EXPECT_EQ(errs::as<APIError>(longErr)->Body.size(), errBodyMax);
}

TEST(Errors, TransportAndHTMLErrors) {
  errs::Error cause = errs::Wrap("Get \"http://h/x\"", ctx::Canceled);
  errs::Error t = newTransportError("http://h", cause);
  EXPECT_EQ(t.message(), "console at http://h: Get \"http://h/x\": context canceled");
  EXPECT_EQ(matches(t), "Transport");
  EXPECT_TRUE(errs::is(t, ctx::Canceled));
  EXPECT_TRUE(t.unwrap().same(cause));

  errs::Error dec = errs::New("invalid character '<' looking for beginning of value");
  errs::Error h1 = newHTMLError("GET", "http://h/api/v1/x", 200, dec);
  EXPECT_EQ(matches(h1), "EndpointMissing");
  EXPECT_TRUE(h1.unwrap().same(dec));
  errs::Error h0 = newHTMLError("GET", "http://h/api/v2/x", 200, dec);
  EXPECT_EQ(matches(h0), "");
}

TEST(Errors, LooksHTML) {
  EXPECT_TRUE(looksHTML("<"));
  EXPECT_TRUE(looksHTML("\r\n\t <!doctype"));
  EXPECT_FALSE(looksHTML(""));
  EXPECT_FALSE(looksHTML(" \n\t\r"));
  EXPECT_FALSE(looksHTML("\v<html>"));  // only space, tab, CR and LF are skipped
  EXPECT_FALSE(looksHTML("{\"a\":\"<\"}"));
}

// The error kinds as they come off the wire.
TEST(Errors, FromTheConsole) {
  testkit::Server srv;
  auto client = New(srv.url(), "tok");
  ctx::Context bg = ctx::background();
  srv.on("GET", "/api/v1/hosts/x", testkit::envelope(404, "not_found", "no host x"));
  srv.on("GET", "/api/v1/newer", testkit::text(404, "404 page not found\n"));
  srv.on("POST", "/api/v1/hosts", testkit::text(403, "quota exceeded: 3 of 3 hosts"));
  srv.on("GET", "/api/v1/signals", testkit::envelope(403, "scope_denied", "no", {"signals", "admin"}));
  srv.on("GET", "/api/v1/page", testkit::html(404, "<html>not here</html>"));
  srv.on("DELETE", "/api/v1/hosts/y", testkit::text(401, "bad token"));

  auto fail = [&](std::string_view method, std::string_view path) {
    return errs::capture([&] { client.doJSON(bg, method, path, std::nullopt, nullptr); });
  };
  errs::Error e = fail("GET", "/api/v1/hosts/x");
  EXPECT_EQ(matches(e), "NotFound");
  EXPECT_EQ(e.message(), "GET " + srv.url() + "/api/v1/hosts/x: 404 not_found: no host x");
  EXPECT_EQ(matches(fail("GET", "/api/v1/newer")), "EndpointMissing NotFound");
  e = fail("POST", "/api/v1/hosts");
  EXPECT_EQ(matches(e), "Forbidden Quota");
  EXPECT_EQ(errs::as<APIError>(e)->Code, "quota_exceeded");
  e = fail("GET", "/api/v1/signals");
  EXPECT_EQ(matches(e), "Forbidden ScopeDenied");
  EXPECT_TRUE(e.message().ends_with("(a token with any of [signals, admin] would be allowed)")) << e.message();
  EXPECT_EQ(ScopeDenied(e).value_or(std::vector<std::string>{}), (std::vector<std::string>{"signals", "admin"}));
  // An error page is an APIError, HTML or not.
  e = fail("GET", "/api/v1/page");
  EXPECT_EQ(matches(e), "EndpointMissing NotFound");
  EXPECT_EQ(errs::as<APIError>(e)->Body, "<html>not here</html>");
  EXPECT_EQ(matches(fail("DELETE", "/api/v1/hosts/y")), "Unauthorized");
  // doRaw reports errors the same way.
  e = errs::capture([&] { client.doRaw(bg, "GET", "/api/v1/newer", 10); });
  EXPECT_EQ(matches(e), "EndpointMissing NotFound");
}

}  // namespace
