/*
 * Drives the client against a local test server and checks both sides: what the server received
 * and what the caller gets back. The fixture starts a fresh server and client for each test; a
 * test registers replies, makes calls, then reads the recorded requests or the error that
 * failureOf caught. Decoding goes through jsonInto, which turns parse errors into the client's
 * failure type. Covered are configuration, headers, connection reuse, concurrent use, body limits,
 * HTML answers, redirects and foreign schemes.
 */
#include "apiclient/inventory.h"
#include "apiclient/client.h"

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "apiclient/errors.h"
#include "testkit/server.h"

using namespace std::chrono_literals;
using apiclient::Client;
using testkit::Reply;

namespace {

using Decode = std::function<void(std::string_view)>;

// A decoder in the style of the record codec: any malformed JSON (an empty
// body included) throws an errs::Failure.
Decode jsonInto(nlohmann::json* out) {
  // The decoder keeps the bare pointer, so the JSON value must outlive it.
  return [out](std::string_view body) {
    try {
      *out = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      // An empty body gets a fixed text instead of the library's wording, because a row in the
      // decode test compares that message exactly.
      errs::raise(body.empty() ? "unexpected end of JSON input" : e.what());
    }
  };
}

// Runs f and returns the error it threw. Only errs::Failure is caught; other exceptions pass
// through to the test framework. If nothing is thrown the test is marked failed, but an empty
// error is returned so the caller goes on.
errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& fl) {
    return fl.error();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

class ClientTest : public ::testing::Test {
protected:
  // Must stay declared before client: members are initialised in order, and the client's
  // initialiser calls srv.url().
  testkit::Server srv;
  ctx::Context bg = ctx::background();
  // The two extra slashes are deliberate; the first test expects Base() without them.
  Client client = apiclient::New(srv.url() + "//", "tok");
};

TEST_F(ClientTest, ConfigurationAndDefaults) {
  EXPECT_EQ(client.Base(), srv.url());  // trailing slashes dropped
  EXPECT_EQ(client.Token(), "tok");
  EXPECT_EQ(client.timeout(), 10s);
  EXPECT_EQ(client.userAgent(), "halvane-apiclient/1");
  EXPECT_EQ(client.maxRetries(), 2);
  Client custom = apiclient::New("http://h", "", apiclient::WithTimeout(30s), apiclient::WithUserAgent("a/1"),
                                 apiclient::WithUserAgent("b/2"));
  EXPECT_EQ(custom.timeout(), 30s);
  EXPECT_EQ(custom.userAgent(), "b/2");  // applied in order
}

// The host comes back without port, user info or IPv6 brackets. Malformed addresses must throw,
// with the whole message compared, including the quoting that shows a newline as \n.
TEST_F(ClientTest, BaseHost) {
  struct Case {
    std::string base, host;
  } cases[] = {
      {"https://console.example.com:8443/", "console.example.com"},
      {"http://[::1]:8080", "::1"},
      {"http://[fe80::1]", "fe80::1"},
      {"http://user:pw@h.example", "h.example"},
      {"h.example:8080", ""},  // a scheme "h.example" with opaque data, as parsers read it
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apiclient::New(c.base, "").BaseHost(), c.host) << c.base;
  }
  struct Bad {
    std::string base, msg;
  } bad[] = {
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://h:8x", "parse \"http://h:8x\": invalid port \":8x\" after host"},
      {"://h", "parse \"://h\": missing protocol scheme"},
      {"http://h\n", "parse \"http://h\\n\": net/url: invalid control character in URL"},
      {"http://a b", "parse \"http://a b\": invalid character \" \" in host name"},
  };
  for (const auto& b : bad) {
    // Construction and lookup share one lambda, so the test does not depend on which of them
    // throws.
    errs::Error e = failureOf([&] { apiclient::New(b.base, "").BaseHost(); });
    EXPECT_EQ(e.message(), b.msg);
  }
}

TEST_F(ClientTest, HeadersAndBodies) {
  // A 201 must count as success and have its body decoded, just like a 200.
  srv.on("POST", "/api/v1/things", testkit::json(201, R"({"id":7})"));
  srv.on("GET", "/api/v1/things", testkit::json(200, "[]"));
  srv.on("DELETE", "/api/v1/things", testkit::json(200, "{}"));
  nlohmann::json out;
  Decode d = jsonInto(&out);
  client.doJSON(bg, "POST", "/api/v1/things", std::string(R"({"name":"x"})"), &d);
  EXPECT_EQ(out["id"], 7);
  // With no decoder the call ignores the body. The query is part of the path argument and must
  // reach the server intact.
  client.doJSON(bg, "GET", "/api/v1/things?owner=a", std::nullopt, nullptr);
  // An empty token does not drop the Authorization header; this client shows what is sent instead.
  Client anon = apiclient::New(srv.url(), "", apiclient::WithUserAgent("probe/9"));
  anon.doJSON(bg, "DELETE", "/api/v1/things", std::nullopt, nullptr);
  anon.doJSON(bg, "POST", "/api/v1/things", std::nullopt, nullptr);

  auto rs = srv.requests();
  // Stops the test on a wrong count, since the checks below index the list. The calls ran one
  // after another, so rs[0] to rs[3] follow their order.
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0].method, "POST");
  EXPECT_EQ(rs[0].body, R"({"name":"x"})");
  EXPECT_EQ(rs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(rs[0].header("User-Agent"), "halvane-apiclient/1");
  EXPECT_EQ(rs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(rs[1].target, "/api/v1/things?owner=a");
  EXPECT_FALSE(rs[1].hasHeader("Content-Type"));
  EXPECT_EQ(rs[2].method, "DELETE");
  EXPECT_TRUE(rs[2].hasHeader("Authorization"));
  EXPECT_EQ(rs[2].header("Authorization"), "Bearer");  // "Bearer " with the empty token
  EXPECT_EQ(rs[2].header("User-Agent"), "probe/9");
  EXPECT_FALSE(rs[2].hasHeader("Content-Type"));
  EXPECT_EQ(rs[3].method, "POST");  // a POST without payload carries no type either
  EXPECT_FALSE(rs[3].hasHeader("Content-Type"));
  EXPECT_EQ(rs[3].body, "");
}

TEST_F(ClientTest, HeaderInjectionIsRefusedBeforeSending) {
  // Sent as it is, the line break would end the Authorization header and start a second one,
  // X-Admin.
  Client evil = apiclient::New(srv.url(), "tok\r\nX-Admin: 1");
  errs::Error e = failureOf([&] { evil.doRaw(bg, "GET", "/healthz", 10); });
  // Refused while the request is being built, so it is not classed as a transport failure, and the
  // server must have seen nothing.
  EXPECT_FALSE(errs::is(e, apiclient::ErrTransport));
  EXPECT_NE(e.message().find("invalid header field value"), std::string::npos);
  EXPECT_EQ(srv.count(), 0u);
}

TEST_F(ClientTest, SequentialCallsReuseTheConnection) {
  srv.on("GET", "/api/v1/x", testkit::json(200, "{}"));
  for (int i = 0; i < 5; ++i) client.doJSON(bg, "GET", "/api/v1/x", std::nullopt, nullptr);
  auto rs = srv.requests();
  ASSERT_EQ(rs.size(), 5u);
  // The server sees the client's port; a new connection would normally come from another one, so
  // equal ports mean the first connection was kept.
  for (const auto& r : rs) EXPECT_EQ(r.remotePort, rs[0].remotePort);
}

TEST_F(ClientTest, ConcurrentCallsShareOneClient) {
  srv.on("GET", "/api/v1/n", testkit::json(200, R"({"n":1})"));
  // Atomic because four threads increment it.
  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        // Value and decoder are local to each round; the client is the only apiclient object the
        // threads share.
        nlohmann::json out;
        Decode d = jsonInto(&out);
        client.doJSON(bg, "GET", "/api/v1/n", std::nullopt, &d);
        if (out["n"] == 1) ++ok;
      }
    });
  }
  for (auto& t : ts) t.join();
  // 4 threads with 15 calls each; one lost or mixed-up reply leaves the count short.
  EXPECT_EQ(ok, 60);
}

TEST_F(ClientTest, RawBodiesAreCutAndHealthIsTrimmed) {
  srv.on("GET", "/healthz", testkit::text(200, "\n  ok  \n"));
  srv.on("GET", "/big", testkit::text(200, std::string(300000, 'b')));
  EXPECT_EQ(apiclient::InventoryAPI(client).Health(bg), "ok");
  // The limit cuts the body without an error: 1000 of 300000 bytes are returned. A limit of 0
  // gives an empty string, and one above the size gives the whole body.
  EXPECT_EQ(client.doRaw(bg, "GET", "/big", 1000), std::string(1000, 'b'));
  EXPECT_EQ(client.doRaw(bg, "GET", "/healthz", 0), "");
  // The cut body leaves the client usable.
  EXPECT_EQ(client.doRaw(bg, "GET", "/big", 400000).size(), 300000u);
}

TEST_F(ClientTest, LargeBodyReachesTheDecoderWhole) {
  // 20 << 20 is 20971520 bytes. Overwriting the first and last byte with quotes makes it a valid
  // JSON string without changing the size.
  std::string big(20 << 20, 'z');  // one 20 MB JSON string
  big.front() = big.back() = '"';
  srv.on("GET", "/api/v1/big", testkit::json(200, big));
  size_t seen = 0;
  // Records just the length and does not hold on to the view after the call.
  Decode d = [&](std::string_view b) { seen = b.size(); };
  client.doJSON(bg, "GET", "/api/v1/big", std::nullopt, &d);
  EXPECT_EQ(seen, big.size());
}

// An HTML answer to a JSON call becomes an htmlError, and counts as a missing endpoint under the
// /api/ paths but not for /other. Anything else that fails to parse must surface as the decoder's
// own error. Rows with an empty msg skip the text comparison.
TEST_F(ClientTest, DecodeFailuresHTMLOrPassedThrough) {
  struct Case {
    std::string path;
    Reply reply;
    bool html;
    bool endpointMissing;
    std::string msg;
  } cases[] = {
      {"/api/v1/topology", testkit::html(200, "\n  <!DOCTYPE html><html></html>"), true, true,
       "GET URL/api/v1/topology: HTTP 200 with an HTML body where JSON was expected: this Console does "
       "not implement this endpoint"},
      {"/other", testkit::html(203, "<html>login</html>"), true, false,
       "GET URL/other: HTTP 203 with an HTML body where JSON was expected: something other than the API "
       "answered (a proxy, a login page, or the web UI)"},
      // HTML sent as JSON is still HTML; the head decides, not the type.
      {"/api/v1/a", testkit::json(200, "\t<p>"), true, true, ""},
      {"/api/v1/b", testkit::text(200, "hello"), false, false, ""},
      {"/api/v1/c", testkit::json(200, ""), false, false, "unexpected end of JSON input"},
      {"/api/v1/d", testkit::json(200, "   \n  "), false, false, ""},
      // The "<" must come within the first 16 bytes.
      {"/api/v1/e", testkit::json(200, std::string(16, ' ') + "<html>"), false, false, ""},
  };
  for (auto& c : cases) {
    srv.on("GET", c.path, c.reply);
    nlohmann::json out;
    Decode d = jsonInto(&out);
    errs::Error e = failureOf([&] { client.doJSON(bg, "GET", c.path, std::nullopt, &d); });
    // Null when the error is not an htmlError, which is how the two kinds are told apart below.
    const auto* h = errs::as<apiclient::htmlError>(e);
    EXPECT_EQ(h != nullptr, c.html) << c.path;
    EXPECT_EQ(errs::is(e, apiclient::ErrEndpointMissing), c.endpointMissing) << c.path;
    EXPECT_FALSE(errs::is(e, apiclient::ErrTransport));
    if (h) {
      EXPECT_EQ(h->Status, c.reply.status);
    }
    if (!c.html) {
      // The decoder's own error, unchanged.
      EXPECT_FALSE(e.unwrap()) << c.path;
    } else {
      // The HTML error wraps a cause, which must have a text of its own.
      EXPECT_FALSE(e.unwrap().message().empty());
    }
    if (!c.msg.empty()) {
      std::string want = c.msg;
      // The server's address is known only at run time, so the URL placeholder is replaced here.
      if (auto p = want.find("URL"); p != std::string::npos) want.replace(p, 3, srv.url());
      EXPECT_EQ(e.message(), want);
    }
  }
  // An empty body reaches the decoder.
  srv.on("GET", "/api/v1/empty", testkit::json(200, ""));
  int calls = 0;
  // An empty body adds 1 and any other adds 100, so a total of 1 proves exactly one call, with an
  // empty body.
  Decode count = [&](std::string_view b) { calls += b.empty() ? 1 : 100; };
  client.doJSON(bg, "GET", "/api/v1/empty", std::nullopt, &count);
  EXPECT_EQ(calls, 1);
}

TEST_F(ClientTest, RedirectIsNotFollowedAndTheTokenStaysHome) {
  testkit::Server other;
  other.on("GET", "/steal", testkit::json(200, "{}"));
  // 304 is no redirect to another address, but it belongs to the same 3xx range and must end the
  // same way.
  for (int status : {301, 302, 307, 308, 304}) {
    srv.on("GET", "/api/v1/moved", testkit::redirect(status, other.url() + "/steal"));
    nlohmann::json out;
    Decode d = jsonInto(&out);
    errs::Error e = failureOf([&] { client.doJSON(bg, "GET", "/api/v1/moved", std::nullopt, &d); });
    const auto* a = errs::as<apiclient::APIError>(e);
    // Every 3xx arrives as an APIError with its status and the generic code "error". The loop
    // below checks that it matches none of the listed error classes, so callers can't mistake it
    // for, say, a missing record.
    ASSERT_NE(a, nullptr) << status;
    EXPECT_EQ(a->Status, status);
    EXPECT_EQ(a->Code, "error");
    for (const auto& s : {apiclient::ErrTransport, apiclient::ErrUnauthorized, apiclient::ErrForbidden,
                          apiclient::ErrNotFound, apiclient::ErrInvalid, apiclient::ErrServer,
                          apiclient::ErrEndpointMissing, apiclient::ErrConflict, apiclient::ErrRateLimited}) {
      EXPECT_FALSE(errs::is(e, s)) << status << " " << s.message();
    }
  }
  // No request reached the redirect target, so the bearer token did not either.
  EXPECT_EQ(other.count(), 0u);
  EXPECT_EQ(srv.count(), 5u);  // 3xx is not retried either
}

TEST_F(ClientTest, OtherSchemesAreNotFetched) {
  Client files = apiclient::New("file:///etc", "tok");
  errs::Error e = failureOf([&] { files.doRaw(bg, "GET", "/passwd", 100); });
  EXPECT_TRUE(errs::is(e, apiclient::ErrTransport)) << e.message();
}

}  // namespace
