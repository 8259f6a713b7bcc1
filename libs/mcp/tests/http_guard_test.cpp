/*
 * Checks the request guards of the HTTP transport on their own, without starting a server. Tables
 * pair each Origin or Host header with the verdict it must get, so near misses, such as a loopback
 * name used as the prefix of another domain, stand beside the accepted forms. The last test covers
 * loopback hosts, key comparison and random hex strings.
 */
#include <gtest/gtest.h>

#include "mcp/http.h"

namespace {

TEST(HttpGuard, Origins) {
  // Matches without regard to case or the trailing slash, but the port counts: with :444 it is
  // another origin than with the default 443.
  std::vector<std::string> extra = {"https://Agent.Example.com/"};
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://localhost", true},
      {"http://localhost:6274", true},
      {"https://127.0.0.1:8443", true},
      {"http://[::1]:3000", true},
      {"HTTP://LOCALHOST:1", true},
      {"https://agent.example.com", true},
      {"https://agent.example.com:444", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://localhost:80/path", false},
      {"http://localhost:abc", false},
      {"file://localhost", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::originAllowed(c.origin, extra), c.allowed) << c.origin;
}

TEST(HttpGuard, HostHeaderNamesTheListener) {
  struct Case {
    const char* header;
    const char* host;
    int port;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8765", "127.0.0.1", 8765, true},
      {"localhost:8765", "127.0.0.1", 8765, true},
      {"[::1]:8765", "127.0.0.1", 8765, true},
      {"LOCALHOST:8765", "::1", 8765, true},
      {"127.0.0.1:8766", "127.0.0.1", 8765, false},
      {"127.0.0.1", "127.0.0.1", 8765, false},
      {"127.0.0.1", "127.0.0.1", 80, true},
      {"evil.example:8765", "127.0.0.1", 8765, false},
      {"evil.example:8765", "0.0.0.0", 8765, true},
      {"192.0.2.7:8765", "192.0.2.7", 8765, true},
      {"localhost:8765", "192.0.2.7", 8765, false},
      {"", "127.0.0.1", 8765, false},
      {"127.0.0.1:87a", "127.0.0.1", 8765, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcp::hostAllowed(c.header, c.host, c.port), c.allowed) << c.header << " for " << c.host << ":" << c.port;
  }
}

TEST(HttpGuard, LoopbackHostsAndKeys) {
  for (const char* h : {"127.0.0.1", "127.1.2.3", "::1", "[::1]", "localhost"}) EXPECT_TRUE(mcp::isLoopbackHost(h)) << h;
  for (const char* h : {"0.0.0.0", "::", "192.0.2.1", "", "localhost.example"}) EXPECT_FALSE(mcp::isLoopbackHost(h)) << h;

  EXPECT_TRUE(mcp::keyMatches("k3y", "k3y"));
  EXPECT_FALSE(mcp::keyMatches("k3", "k3y"));
  EXPECT_FALSE(mcp::keyMatches("k3yy", "k3y"));
  EXPECT_FALSE(mcp::keyMatches("", ""));
  std::string a = mcp::randomHex(16), b = mcp::randomHex(16);
  // Each of the 16 bytes gives two hex digits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
