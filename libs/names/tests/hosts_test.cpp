/*
 * Runs the hostname helpers over tables of inputs, with most rows placed at an edge: an empty
 * label, a lone dot, a star in the wrong place, the first address outside a range. The cases are
 * independent of each other and share no state.
 */
#include "names/hosts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The UTF-8 literals are split in two because a hex escape takes in every hex digit that follows
// it, and the "C" after the escaped letter is one.
TEST(Hosts, NormalizeHost) {
  EXPECT_EQ(names::NormalizeHost("  API.Example.COM.\t"), "api.example.com");
  // Only one trailing dot goes; the domain input form removes the rest.
  EXPECT_EQ(names::NormalizeHost("a.b.."), "a.b.");
  // Removing the one trailing dot may leave nothing, and that is a valid result here, not an
  // error.
  EXPECT_EQ(names::NormalizeHost("."), "");
  EXPECT_EQ(names::NormalizeHost(""), "");
  // Non-ASCII letters are lowered too, whatever the process locale.
  EXPECT_EQ(names::NormalizeHost("B\xc3\x9c" "CHER.Example"), "b\xc3\xbc" "cher.example");
  // Punycode labels are plain ASCII and pass through lowered.
  EXPECT_EQ(names::NormalizeHost("XN--BCHER-KVA.example"), "xn--bcher-kva.example");
  // Bytes that are not UTF-8 survive unchanged.
  EXPECT_EQ(names::NormalizeHost("A\xff.B"), "a\xff.b");
}

// A leading dot and a typed "*." must give the same wildcard, while dots alone must give an empty
// string and not a star.
TEST(Hosts, NormalizeDomainInput) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {".Lab.Example.com..", "*.lab.example.com"},
      {"*.Lab.Example.com.", "*.lab.example.com"},
      {" blog.example.com ", "blog.example.com"},
      {"example.com...", "example.com"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(names::NormalizeDomainInput(c.in), c.out) << c.in;
}

TEST(Hosts, ValidHostCandidate) {
  EXPECT_TRUE(names::ValidHostCandidate("a"));
  // 253 bytes is the longest host allowed; the next line goes one over.
  EXPECT_TRUE(names::ValidHostCandidate(std::string(253, 'h')));
  EXPECT_FALSE(names::ValidHostCandidate(std::string(254, 'h')));
  EXPECT_FALSE(names::ValidHostCandidate(""));
  EXPECT_FALSE(names::ValidHostCandidate("*.example.com"));
  EXPECT_FALSE(names::ValidHostCandidate("a*b.example.com"));
}

// Rows without a zone fail for different reasons: "example.com" leaves only "com", which is a
// single label, and "a.b..c" leaves "b..c", which has an empty label. A star counts as an ordinary
// first label.
TEST(Hosts, ParentZone) {
  struct Case {
    const char* in;
    std::optional<std::string> zone;
  } cases[] = {
      {"a.b.c", "b.c"},
      {"api.lab.example.com", "lab.example.com"},
      {"*.lab.example.com", "lab.example.com"},
      {"example.com", std::nullopt},
      {"com", std::nullopt},
      {"", std::nullopt},
      {".a.b", std::nullopt},
      {"a.b.", std::nullopt},
      {"a.", std::nullopt},
      {"a..b.c", std::nullopt},
      {"a.b..c", std::nullopt},
      {"a.b.c.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(names::ParentZone(c.in), c.zone) << c.in;
}

// A name without a star, even an empty one, counts as well formed, because the shape is judged
// only for wildcards. "*." is refused since nothing follows the dot.
TEST(Hosts, WildcardShape) {
  using W = names::WildcardForm;
  struct Case {
    const char* in;
    W want;
  } cases[] = {
      {"*.x.y", {true, true}},
      {"*.lab.example.com", {true, true}},
      {"x.y", {false, true}},
      {"", {false, true}},
      {"*.*.y", {true, false}},
      {"*", {true, false}},
      {"*.", {true, false}},
      {"**.y", {true, false}},
      {"a.*.example.com", {true, false}},
      {"x.y.*", {true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(names::WildcardShape(c.in), c.want) << c.in;
}

// The host must add exactly one label: "lab.example.com" adds none and "a.b.lab.example.com" adds
// two. "*.com" covers nothing, because a parent zone needs two labels.
TEST(Hosts, WildcardCoversOneLabel) {
  struct Case {
    const char* pattern;
    const char* host;
    bool covers;
  } cases[] = {
      {"*.lab.example.com", "api.lab.example.com", true},
      {"*.lab.example.com", "lab.example.com", false},
      {"*.lab.example.com", "a.b.lab.example.com", false},
      {"*.lab.example.com", "*.lab.example.com", false},
      {"*.lab.example.com", "", false},
      {"*.lab.example.com", "api.lab.example.com.", false},
      {"lab.example.com", "api.lab.example.com", false},
      {"*.example.com", "api.example.com", true},
      {"*.com", "example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names::WildcardCovers(c.pattern, c.host), c.covers) << c.pattern << " " << c.host;
  }
}

TEST(Hosts, DomainBaseAndPublicHost) {
  EXPECT_EQ(names::DomainBase("*.lab.example.com"), "lab.example.com");
  EXPECT_EQ(names::DomainBase("lab.example.com"), "lab.example.com");
  // Only the first "*." is taken off, so a second star stays.
  EXPECT_EQ(names::DomainBase("*.*.x"), "*.x");
  EXPECT_EQ(names::PublicHost("web", "alice", "apps.example.net"), "web-alice.apps.example.net");
}

TEST(Hosts, IsPrivateHost) {
  for (const char* h : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.10", "169.254.1.1", "::1",
                        "[::1]", " [FE80::1] ", "fd00::5", "::ffff:10.0.0.1", "LOCALHOST", "api.localhost"}) {
    EXPECT_TRUE(names::IsPrivateHost(h)) << h;
  }
  // "[]" is empty once its brackets are gone, and "localhost.example.com" only begins with the
  // local name, so neither counts as private.
  for (const char* h : {"", "[]", "8.8.8.8", "172.32.0.1", "2001:db8::1", "[2001:db8::1]", "example.com",
                        "localhost.example.com", "[::1]:5432"}) {
    EXPECT_FALSE(names::IsPrivateHost(h)) << h;
  }
}

}  // namespace
