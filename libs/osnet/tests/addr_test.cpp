// Addresses: host:port syntax and the text of socket addresses.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <functional>

#include <gtest/gtest.h>

#include "osnet/addr.h"

namespace {

// Runs f and hands back the error it threw, or an empty one, which tests as false, if it returned
// normally. Exceptions of other types pass through and fail the test.
errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& e) {
    return e.error();
  }
  return {};
}

// Each row holds either the expected host and port or the expected error text; a null err marks a
// row that must parse. The brackets are stripped from an IPv6 host, and without them its own
// colons make the port ambiguous, as in ::1:80.
TEST(Addr, SplitHostPort) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* err;
  } cases[] = {
      {"127.0.0.1:80", "127.0.0.1", "80", nullptr},
      {"[::1]:0", "::1", "0", nullptr},
      {":5000", "", "5000", nullptr},
      {"localhost:http", "localhost", "http", nullptr},
      {"127.0.0.1", nullptr, nullptr, "address 127.0.0.1: missing port in address"},
      {"::1:80", nullptr, nullptr, "address ::1:80: too many colons in address"},
      {"[::1]", nullptr, nullptr, "address [::1]: missing port in address"},
      {"[::1:80", nullptr, nullptr, "address [::1:80: missing ']' in address"},
  };
  for (const auto& c : cases) {
    std::string host, port;
    // The strings are declared inside the loop, so a row cannot pass on values left by the one
    // before.
    errs::Error e = failureOf([&] { osnet::splitHostPort(c.in, host, port); });
    if (c.err) {
      EXPECT_EQ(e.message(), c.err);
    } else {
      EXPECT_FALSE(e) << c.in << ": " << e.message();
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(Addr, PortsOutOfRangeOrBlankAreRefused) {
  // Leading zeros are accepted, and so are names: the check is of syntax, so x-y passes without
  // being a known service.
  for (const char* ok : {"0", "1", "65535", "00080", "http", "x-y"}) {
    EXPECT_FALSE(failureOf([&] { osnet::checkPort(ok); })) << ok;
  }
  // The values cover the first number past 65535, one too large for 64 bits, a sign, blanks at
  // either end and inside, and a form that starts as a number but is not one.
  for (const char* bad : {"65536", "70000", "99999999999999999999", "-1", " 80", "80 ", "8 0", "1e3"}) {
    EXPECT_EQ(failureOf([&] { osnet::checkPort(bad); }).message(), std::string("address ") + bad + ": invalid port");
  }
  // The resolver never sees them (it would wrap 70000 to 4464).
  EXPECT_EQ(failureOf([&] { osnet::resolve("127.0.0.1", "70000", SOCK_STREAM, true); }).message(),
            "address 70000: invalid port");
}

TEST(Addr, TextOfEachFamily) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // Socket addresses hold the port in network byte order, so the text shows 8080 only if it is
  // converted back.
  v4.sin_port = htons(8080);
  inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  osnet::Addr a4 = osnet::Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  EXPECT_EQ(a4.String(), "10.1.2.3:8080");
  // A mapped address reads as the IPv4 address it carries.
  osnet::Addr mapped = a4.mappedV6();
  // The family is checked as well as the text, because the text alone could not tell the mapped
  // address from the plain one.
  EXPECT_EQ(mapped.family(), AF_INET6);
  EXPECT_EQ(mapped.String(), "10.1.2.3:8080");

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(53);
  inet_pton(AF_INET6, "::1", &v6.sin6_addr);
  EXPECT_EQ(osnet::Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&v6), sizeof v6).String(), "[::1]:53");
  // An address never filled in still has printable text.
  EXPECT_EQ(osnet::Addr{}.String(), "<unknown address>");
}

TEST(Addr, ResolveLiteralsWithoutTheResolver) {
  auto c = ctx::withCancel(ctx::background());
  auto v6 = osnet::resolve(c, "::1", "443", SOCK_STREAM);
  ASSERT_FALSE(v6.empty());
  EXPECT_EQ(v6[0].String(), "[::1]:443");
  // Passive with no host: the wildcard of some family.
  auto any = osnet::resolve("", "0", SOCK_DGRAM, true);
  ASSERT_FALSE(any.empty());
  // An ended context wins over everything else.
  c.cancel();
  // The address is a literal that needs no lookup, so this fails unless the context is checked
  // before the numeric shortcut.
  EXPECT_TRUE(errs::is(failureOf([&] { osnet::resolve(c, "127.0.0.1", "1", SOCK_STREAM); }), ctx::Canceled));
}

}  // namespace
