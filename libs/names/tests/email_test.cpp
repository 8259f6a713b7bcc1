/*
 * Pins down which addresses NormalizeEmail accepts, what it returns and how it words a refusal.
 * Refusals are checked on two levels: the outer message, which repeats the input, and the cause,
 * which tells what was wrong.
 */
#include "names/email.h"

#include <gtest/gtest.h>

#include <string>

#include "errs/error.h"
#include "strs/strs.h"

namespace {

// Gives the thrown error, or an error that tests false when the address was accepted.
errs::Error emailError(std::string_view s) {
  return errs::capture([&] { names::NormalizeEmail(s); });
}

TEST(Email, NormalisesCaseAndSpace) {
  EXPECT_EQ(names::NormalizeEmail("  Alice.Smith@Example.COM \n"), "alice.smith@example.com");
  EXPECT_EQ(names::NormalizeEmail("a@b"), "a@b");
}

// The inputs are already trimmed and in lower case, so each must come back unchanged. The quoted
// ones show that blanks, tabs, commas and angle brackets are fine between quotes.
TEST(Email, AcceptsAddrSpecForms) {
  const char* ok[] = {
      "first.last@example.com",
      "user+tag@sub.example.co.uk",
      "!#$%&'*+-/=?^_`{|}~@example.com",
      R"("john doe"@example.com)",
      R"("a\"b\\c"@example.com)",
      "\"<odd>,(x)\"@example.com",
      "\"tab\there\"@example.com",
      "admin@localhost",
      "user@[192.0.2.1]",
      "user@[ipv6:2001:db8::1]",
  };
  for (const char* s : ok) EXPECT_EQ(names::NormalizeEmail(s), s) << s;
}

TEST(Email, RefusesWithTheCallersTextQuoted) {
  struct Case {
    const char* in;
    const char* why;  // a word the cause must contain
  } cases[] = {
      {"Alice <alice@example.com>", "angle brackets"},
      {"<alice@example.com>", "angle brackets"},
      {"\"Alice\" <alice@example.com>", "angle brackets"},
      {"alice@example.com (Alice)", "comments"},
      {"alice(x)@example.com", "comments"},
      {"a@example.com, b@example.com", "one address"},
      {"group: a@example.com;", "one address"},
      {"alice", "missing"},
      {"alice@", "missing domain"},
      {"@example.com", "local part"},
      {".alice@example.com", "local part"},
      {"alice.@example.com", "local part"},
      {"al..ice@example.com", "local part"},
      {"al ice@example.com", "white space"},
      {"alice@exa mple.com", "white space"},
      {"alice@example..com", "domain"},
      {"alice@example.com.", "domain"},
      {"alice@.example.com", "domain"},
      {"a@b@example.com", "\"@\""},
      {"\"unclosed@example.com", "not closed"},
      {"\"\"@example.com", "empty"},
      {"\"a\nb\"@example.com", "quoted local part"},
      {"user@[1.2.3.4", "domain literal"},
      {"user@[1.2[3]", "domain literal"},
      {"user@[]", "empty"},
      {"user@[1.2.3.4]x", "after the domain literal"},
      {"jos\xc3\xa9@example.com", "ASCII"},
      {"a\x01@example.com", "local part"},
  };
  for (const auto& c : cases) {
    errs::Error e = emailError(c.in);
    // Fatal, because the lines below read the error and its cause.
    ASSERT_TRUE(e) << c.in;
    EXPECT_EQ(e.message(), "invalid email address " + strs::quote(c.in)) << c.in;
    ASSERT_TRUE(e.unwrap()) << c.in;
    // Looks for a key word only, so the wording around it may change without breaking the test.
    EXPECT_NE(e.unwrap().message().find(c.why), std::string::npos) << c.in << ": " << e.unwrap().message();
  }
}

// The quoted text keeps its outer blanks and capitals, although the checks ran on the trimmed and
// lowered copy.
TEST(Email, QuotesTheUntrimmedInput) {
  EXPECT_EQ(emailError(" Bob <B@x.io> ").message(), R"(invalid email address " Bob <B@x.io> ")");
}

TEST(Email, EmptyAndLength) {
  EXPECT_EQ(emailError("").message(), "email is required");
  EXPECT_EQ(emailError(" \t\n").message(), "email is required");

  // 254 characters is the longest accepted; the limit is checked after
  // trimming.
  std::string at254 = std::string(64, 'l') + "@" + std::string(189, 'd');
  ASSERT_EQ(at254.size(), 254u);
  EXPECT_EQ(names::NormalizeEmail("  " + at254 + "  "), at254);
  // One byte more, 255, is refused for its length before the syntax is looked at.
  EXPECT_EQ(emailError(at254 + "d").message(), "email must be at most 254 characters");
}

}  // namespace
