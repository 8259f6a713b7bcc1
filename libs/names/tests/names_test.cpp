/*
 * Holds the name grammars and the target parser to their limits and to their exact messages. The
 * validators and ParseTarget report by throwing, so two small helpers turn a call into its
 * message, with an empty string for success. Whole messages are compared, so any change of wording
 * has to be made here as well.
 */
#include "names/names.h"

#include <gtest/gtest.h>

#include <string>

#include "errs/error.h"

namespace {

// Takes the validator as a plain function pointer, so one helper serves all three.
std::string failure(void (*f)(std::string_view), std::string_view s) {
  return errs::capture([&] { f(s); }).message();
}

// The parsed target is dropped; only the message matters here.
std::string targetFailure(std::string_view s) {
  return errs::capture([&] { names::ParseTarget(s); }).message();
}

// The inputs are std::string so that the rows at 32 and 33 characters can be built by repetition.
// "web\n" shows that the whole text must match, with no allowance for a line end.
TEST(Names, ValidateNameBoundaries) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {"a", true},
      {"web", true},
      {"a-b", true},
      {"9lives", true},
      {std::string(32, 'x'), true},
      {std::string(33, 'x'), false},
      {"", false},
      {"a_b", false},
      {"-web", false},
      {"web-", false},
      {"-", false},
      {"Web", false},
      {"web\n", false},
      {"w.b", false},
      {"wéb", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names::isName(c.in), c.ok) << c.in;
    // Ties the validator to its predicate: the message must be empty exactly when isName accepts.
    EXPECT_EQ(failure(names::ValidateName, c.in).empty(), c.ok) << c.in;
  }
  EXPECT_EQ(failure(names::ValidateName, "a_b"),
            R"(invalid name "a_b": must match [a-z0-9]([a-z0-9-]*[a-z0-9])?, max 32 chars)");
}

TEST(Names, HostAndDaemonNames) {
  EXPECT_TRUE(names::isHostName("vm_1"));
  EXPECT_TRUE(names::isHostName("a"));
  // Unlike an app name, a host name may end in a hyphen; only its first character is restricted to
  // letters and digits.
  EXPECT_TRUE(names::isHostName("a-"));
  EXPECT_TRUE(names::isHostName(std::string(32, 'h')));
  EXPECT_FALSE(names::isHostName(std::string(33, 'h')));
  EXPECT_FALSE(names::isHostName("_vm"));
  EXPECT_FALSE(names::isHostName(""));
  EXPECT_FALSE(names::isHostName("VM"));
  EXPECT_EQ(failure(names::ValidateHostName, std::string(33, 'h')),
            "invalid host name \"" + std::string(33, 'h') + "\": must match [a-z0-9][a-z0-9_-]*, max 32 chars");

  EXPECT_EQ(failure(names::ValidateDaemonName, "vm_1"), "");
  // 65 characters pass for a daemon, where a host name stops at 32; 66 are too many.
  EXPECT_EQ(failure(names::ValidateDaemonName, std::string(65, 'd')), "");
  EXPECT_FALSE(names::isDaemonName(std::string(66, 'd')));
  EXPECT_FALSE(names::isDaemonName("-vm"));
  EXPECT_EQ(failure(names::ValidateDaemonName, "a b"),
            R"(invalid daemon name "a b": must match [a-z0-9][a-z0-9_-]*, max 65 chars)");
}

TEST(Names, Usernames) {
  EXPECT_TRUE(names::isUsername("al"));
  EXPECT_TRUE(names::isUsername(std::string(32, 'u')));
  EXPECT_FALSE(names::isUsername(std::string(33, 'u')));
  // Two characters is the minimum, so a single letter fails here although it is a valid app or
  // host name.
  EXPECT_FALSE(names::isUsername("a"));
  EXPECT_FALSE(names::isUsername("al-ice"));
  EXPECT_FALSE(names::isUsername("Alice"));
}

TEST(Names, ParseTargetAccepts) {
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(names::ParseTarget("alice/vm1/web"), (names::Target{"alice", "vm1", "web"}));
  EXPECT_EQ(names::ParseTarget("al/" + std::string(65, 'd') + "/a"),
            (names::Target{"al", std::string(65, 'd'), "a"}));
}

// The rows follow the order of the checks: the number of slashes first, then the user name, the
// daemon and the app. "alice/vm1/web/" fails on its third slash, so its empty last part is never
// judged. In the last row the tab comes out escaped in both places where the text is quoted.
TEST(Names, ParseTargetRefusals) {
  struct Case {
    const char* in;
    const char* msg;
  } cases[] = {
      {"alice/vm1", R"(invalid target "alice/vm1": want username/daemon/app)"},
      {"alice", R"(invalid target "alice": want username/daemon/app)"},
      {"", R"(invalid target "": want username/daemon/app)"},
      {"alice/vm1/web/x", R"(invalid target "alice/vm1/web/x": want username/daemon/app)"},
      {"alice/vm1/web/", R"(invalid target "alice/vm1/web/": want username/daemon/app)"},
      {"Alice/vm1/web", R"(invalid target "Alice/vm1/web": bad username)"},
      {"a/vm1/web", R"(invalid target "a/vm1/web": bad username)"},
      {"/vm1/web", R"(invalid target "/vm1/web": bad username)"},
      // Empty parts still count as parts.
      {"alice//web",
       R"(invalid target "alice//web": invalid daemon name "": must match [a-z0-9][a-z0-9_-]*, max 65 chars)"},
      {"alice/-vm/web",
       R"(invalid target "alice/-vm/web": invalid daemon name "-vm": must match [a-z0-9][a-z0-9_-]*, max 65 chars)"},
      {"alice/vm1/web-",
       R"(invalid target "alice/vm1/web-": invalid name "web-": must match [a-z0-9]([a-z0-9-]*[a-z0-9])?, max 32 chars)"},
      {"alice/vm1/",
       R"(invalid target "alice/vm1/": invalid name "": must match [a-z0-9]([a-z0-9-]*[a-z0-9])?, max 32 chars)"},
      {"alice/vm1/We\tb",
       R"(invalid target "alice/vm1/We\tb": invalid name "We\tb": must match [a-z0-9]([a-z0-9-]*[a-z0-9])?, max 32 chars)"},
  };
  for (const auto& c : cases) EXPECT_EQ(targetFailure(c.in), c.msg) << c.in;
}

// The combined message has the target in front; the cause must still be the daemon check's own
// error, without that prefix.
TEST(Names, ParseTargetKeepsThePartsError) {
  errs::Error e = errs::capture([] { names::ParseTarget("alice/-vm/web"); });
  ASSERT_TRUE(e.unwrap());
  EXPECT_EQ(e.unwrap().message(), R"(invalid daemon name "-vm": must match [a-z0-9][a-z0-9_-]*, max 65 chars)");
}

}  // namespace
