/*
 * Exercises flag definition, parsing, listing and error reporting through the public interface.
 * Most tests build a set that writes to a string stream, parse a word list, and compare the bound
 * variables, the leftover words and the printed text. Fixture supplies one set with a variety of
 * flag kinds, and kListing and kUsage hold its exact output, so a change to a flag there must be
 * matched in the listing. Errors are caught with errs::capture, except where an exit request is
 * expected. The last tests cover leadingPositionals, which wraps parse.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "flags/flagset.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The listing of the fixture's flag set, exactly as Go's PrintDefaults
// lays it out: sorted, short boolean names on one line, value kinds from
// back-quotes, defaults only when not zero, strings quoted.
const char* const kListing =
    "  -json\n"
    "    \tprint JSON\n"
    "  -k count\n"
    "    \ta count\n"
    "  -mode mode\n"
    "    \taccess mode: ro or rw (default \"rw\")\n"
    "  -n int\n"
    "    \tnumber of entries (default 100)\n"
    "  -port uint\n"
    "    \tlocal port\n"
    "  -q\tquiet (default true)\n"
    "  -quote string\n"
    "    \todd default (default \"a \\\"b\\\"\\n\")\n"
    "  -ratio float\n"
    "    \tshare of traffic (default 0.5)\n"
    "  -ttl duration\n"
    "    \ttoken lifetime (default 1h0m0s)\n"
    "  -v\tverbose\n"
    "  -wait wait\n"
    "    \thow long to wait\n"
    "  -x string\n"
    "    \tfirst line\n"
    "    \tsecond line\n";

// The heading comes from the name given to the fixture's set, so the two must change together.
const std::string kUsage = std::string("Usage of proxy-port add:\n") + kListing;

// The set holds pointers to this object's stream and fields, so a Fixture must not be copied or
// moved and then used. The value fields have no initialisers; the definitions in the constructor
// give them their first values.
struct Fixture {
  explicit Fixture(flags::Style style = flags::Style::Plain) : fs("proxy-port add", style, &out) {
    fs.boolVar(&json, "json", false, "print JSON");
    fs.stringVar(&mode, "mode", "rw", "access `mode`: ro or rw");
    fs.intVar(&n, "n", 100, "number of entries");
    fs.uintVar(&port, "port", 0, "local port");
    fs.durationVar(&ttl, "ttl", 1h, "token lifetime");
    fs.floatVar(&ratio, "ratio", 0.5, "share of traffic");
    fs.boolVar(&v, "v", false, "verbose");
    fs.boolVar(&q, "q", true, "quiet");
    // The line break checks that later help lines are indented in the listing.
    fs.stringVar(&x, "x", "", "first line\nsecond line");
    // The quotes and line break in this default check its escaping in the listing.
    fs.stringVar(&quote, "quote", "a \"b\"\n", "odd default");
    fs.durationVar(&wait, "wait", 0s, "how long to `wait`");
    fs.intVar(&k, "k", 0, "a `count`");
  }
  // The error a plain parse throws; empty when it succeeds.
  errs::Error parse(const Args& args) {
    return errs::capture([&] { fs.parse(args); });
  }

  // Declared ahead of the set that writes to it, so it is built first and destroyed last.
  std::ostringstream out;
  flags::FlagSet fs;
  bool json, v, q;
  std::string mode, x, quote;
  int64_t n, k;
  uint64_t port;
  std::chrono::nanoseconds ttl, wait;
  double ratio;
};

// Reads the variables without any parse, showing that defining a flag is enough to give its
// variable a value.
TEST(FlagSet, DefinitionSetsDefaults) {
  Fixture f;
  EXPECT_EQ(f.mode, "rw");
  EXPECT_EQ(f.n, 100);
  EXPECT_EQ(f.ttl, 1h);
  EXPECT_TRUE(f.q);
  EXPECT_EQ(f.quote, "a \"b\"\n");
}

TEST(FlagSet, GrammarAndLeftoverWords) {
  struct Case {
    Args args;
    Args rest;
  } cases[] = {
      {{"-json", "-mode", "ro", "a", "b"}, {"a", "b"}},
      {{"--mode=ro", "--", "x"}, {"x"}},
      {{"--", "--", "x"}, {"--", "x"}},  // only the first "--" is dropped
      {{"-json", "false", "x"}, {"false", "x"}},  // a boolean never takes the next word
      {{"-json=false", "x"}, {"x"}},
      {{"-"}, {"-"}},
      {{"-", "-json"}, {"-", "-json"}},
      {{"", "-json"}, {"", "-json"}},
      {{"a", "-json"}, {"a", "-json"}},
      {{"-mode", "-json"}, {}},  // a value may start with a dash
      {{"-mode", ""}, {}},
      {{"-mode=a=b"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    // A false value here means that no error was captured; the result of the inner parse call is
    // dropped.
    EXPECT_FALSE(f.parse(c.args)) << c.args.size();
    EXPECT_EQ(f.fs.args(), c.rest) << testing::PrintToString(c.args);
    // Successful parsing prints nothing.
    EXPECT_EQ(f.out.str(), "");
  }
}

// Passes each kind through at least one of the accepted spellings: "-flag value", "--flag value"
// or "-flag=value". The values also cover number bases, such as 0b11 for 3 and the octal 07 for 7.
TEST(FlagSet, ValuesOfEachKind) {
  Fixture f;
  ASSERT_FALSE(f.parse({"-n", "0x10", "-port=0b11", "-ttl", "1h30m", "-ratio", "1e3", "-v", "-q=0", "-k", "07",
                        "--wait", "2ms", "-mode=", "-x", "a b", "-json=True", "-n", "-5"}));
  // The first value, 0x10, is overwritten, and "-5" is taken as a value despite its dash.
  EXPECT_EQ(f.n, -5);  // the last occurrence wins
  EXPECT_EQ(f.port, 3u);
  EXPECT_EQ(f.ttl, 90min);
  EXPECT_EQ(f.ratio, 1000);
  EXPECT_TRUE(f.v);
  EXPECT_FALSE(f.q);
  EXPECT_EQ(f.k, 7);
  EXPECT_EQ(f.wait, 2ms);
  // "-mode=" carries an explicit empty value, so the next word is not consumed and the default
  // "rw" is replaced.
  EXPECT_EQ(f.mode, "");
  EXPECT_EQ(f.x, "a b");
  EXPECT_TRUE(f.json);
  for (const char* name : {"n", "port", "ttl", "ratio", "v", "q", "k", "wait", "mode", "x", "json"}) {
    EXPECT_TRUE(f.fs.isSet(name)) << name;
  }
  // The flag still has its default, but it was never given.
  EXPECT_FALSE(f.fs.isSet("quote"));
}

TEST(FlagSet, IsSetOnlyForGivenFlags) {
  Fixture f;
  ASSERT_FALSE(f.parse({"-mode", "rw", "pos", "-json"}));
  EXPECT_TRUE(f.fs.isSet("mode"));  // given, even though it equals the default
  // Parsing ended at "pos", so the -json after it stayed an ordinary word.
  EXPECT_FALSE(f.fs.isSet("json"));
  // Asking about an undefined name is allowed and gives false.
  EXPECT_FALSE(f.fs.isSet("bogus"));
}

// Each case names the reason and the words left afterwards. Words refused for their syntax stay in
// the leftovers, while an unknown flag or a bad value is consumed. Reasons for recognised syntax
// show the name with a single dash, even when two were typed.
TEST(FlagSet, ErrorReasonsThenUsage) {
  struct Case {
    Args args;
    std::string reason;
    Args rest;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus", {}},
      {{"--bogus=1", "x"}, "flag provided but not defined: -bogus", {"x"}},
      {{"-x y"}, "flag provided but not defined: -x y", {}},
      {{"-n"}, "flag needs an argument: -n", {}},
      {{"---x"}, "bad flag syntax: ---x", {"---x"}},
      {{"-=x"}, "bad flag syntax: -=x", {"-=x"}},
      {{"--=x"}, "bad flag syntax: --=x", {"--=x"}},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error", {}},
      {{"-n="}, "invalid value \"\" for flag -n: parse error", {}},
      {{"-n", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -n: value out of range", {}},
      {{"-port", "-1"}, "invalid value \"-1\" for flag -port: parse error", {}},
      {{"-ttl", "5"}, "invalid value \"5\" for flag -ttl: parse error", {}},
      {{"-ratio", "1e400"}, "invalid value \"1e400\" for flag -ratio: value out of range", {}},
      {{"-json=yes"}, "invalid boolean value \"yes\" for -json: parse error", {}},
      {{"-json=", "x"}, "invalid boolean value \"\" for -json: parse error", {"x"}},
      {{"-mode", "ro", "-n", "x\ty"}, "invalid value \"x\\ty\" for flag -n: parse error", {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    errs::Error err = f.parse(c.args);
    ASSERT_TRUE(err) << c.reason;
    EXPECT_EQ(err.message(), c.reason);
    // The error must carry a FlagError payload, which lets callers tell a usage mistake from other
    // failures.
    ASSERT_NE(errs::as<flags::FlagError>(err), nullptr) << c.reason;
    EXPECT_FALSE(errs::is(err, flags::ErrHelp));
    // The order matters as well as the text: the reason comes first, on its own line, then the
    // full usage.
    EXPECT_EQ(f.out.str(), c.reason + "\n" + kUsage);
    EXPECT_EQ(f.fs.args(), c.rest) << c.reason;
  }
}

TEST(FlagSet, GenericListing) {
  Fixture f;
  f.fs.printDefaults();
  EXPECT_EQ(f.out.str(), kListing);

  // A set without a name gets a bare "Usage:" heading.
  std::ostringstream out;
  flags::FlagSet unnamed("", flags::Style::Plain, &out);
  bool b;
  std::string s;
  int64_t i;
  // A back-quoted word gives even a boolean a value name in the listing, and the name stays in the
  // help without its quotes.
  unnamed.boolVar(&b, "force", true, "`yes`: skip questions");
  // One back-quote without a partner names nothing, so the kind stays "string" and the character
  // is printed.
  unnamed.stringVar(&s, "s", "", "one `back-quote only");
  // With an empty help text the indented line is still printed.
  unnamed.intVar(&i, "i", 0, "");
  unnamed.usage();
  EXPECT_EQ(out.str(),
            "Usage:\n"
            "  -force yes\n"
            "    \tyes: skip questions (default true)\n"
            "  -i int\n"
            "    \t\n"
            "  -s string\n"
            "    \tone `back-quote only\n");
}

// A flag given once per item keeps every value in order, and is listed as
// the string flag it is to the user.
TEST(FlagSet, RepeatedStringFlagKeepsEveryValue) {
  std::ostringstream out;
  flags::FlagSet fs("fwd", flags::Style::Plain, &out);
  // The old entry shows that stringsVar empties the vector before any parsing.
  std::vector<std::string> listens = {"stale"};
  fs.stringsVar(&listens, "listen", "local address");
  EXPECT_EQ(listens, std::vector<std::string>{});
  ASSERT_FALSE(errs::capture([&] { fs.parse({"-listen", "a:1", "--listen=b:2", "-listen", "", "t"}); }));
  // The empty word is a value like the others and is kept, not skipped.
  EXPECT_EQ(listens, (std::vector<std::string>{"a:1", "b:2", ""}));
  EXPECT_EQ(fs.args(), std::vector<std::string>{"t"});
  EXPECT_TRUE(fs.isSet("listen"));
  fs.printDefaults();
  EXPECT_EQ(out.str(), "  -listen string\n    \tlocal address\n");
}

TEST(FlagSet, NegativeAndOddDefaultsAreListed) {
  std::ostringstream out;
  flags::FlagSet fs("t", flags::Style::Plain, &out);
  double d;
  std::chrono::nanoseconds dur;
  uint64_t u;
  // Negative zero prints as "-0", which differs from the zero text "0", so its default is listed
  // although it compares equal to zero.
  fs.floatVar(&d, "d", -0.0, "neg zero");
  fs.durationVar(&dur, "dur", -1500ms, "back");
  // The largest uint64_t, checking that the default is not printed through a signed type.
  fs.uintVar(&u, "u", 18446744073709551615u, "max");
  fs.printDefaults();
  EXPECT_EQ(out.str(),
            "  -d float\n    \tneg zero (default -0)\n"
            "  -dur duration\n    \tback (default -1.5s)\n"
            "  -u uint\n    \tmax (default 18446744073709551615)\n");
}

// Covers both names and both dash forms. "--help=1" counts because the value is cut off before the
// name is looked up, and in the last list the unknown flag after -h is never reached.
TEST(FlagSet, HelpRequestPerStyle) {
  for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help=1", "x"}, Args{"-json", "-h", "-bogus"}}) {
    {
      Fixture f(flags::Style::Plain);
      errs::Error err = f.parse(args);
      // The same usage text is printed in the three styles; what differs is how control comes
      // back. Plain raises ErrHelp, Tolerant returns false and Exiting throws a request with
      // status 0.
      EXPECT_TRUE(errs::is(err, flags::ErrHelp));
      EXPECT_EQ(err.message(), "flag: help requested");
      EXPECT_EQ(f.out.str(), kUsage);
    }
    {
      Fixture f(flags::Style::Tolerant);
      EXPECT_FALSE(f.fs.parse(args));
      EXPECT_EQ(f.out.str(), kUsage);
    }
    {
      Fixture f(flags::Style::Exiting);
      try {
        f.fs.parse(args);
        // Reached only if parse returns normally, which would otherwise let the test pass without
        // checking the status.
        ADD_FAILURE() << "no exit request";
      } catch (const flags::ExitRequest& e) {
        EXPECT_EQ(e.status, 0);
      }
      EXPECT_EQ(f.out.str(), kUsage);
    }
  }
}

// Tolerant still raises for a bad flag, unlike for help, and Exiting asks for status 2 where help
// asks for 0.
TEST(FlagSet, FlagErrorPerStyle) {
  const std::string printed = "flag provided but not defined: -bogus\n" + kUsage;
  {
    Fixture f(flags::Style::Tolerant);
    errs::Error err = errs::capture([&] { f.fs.parse({"-bogus"}); });
    EXPECT_EQ(err.message(), "flag provided but not defined: -bogus");
    EXPECT_EQ(f.out.str(), printed);
  }
  {
    Fixture f(flags::Style::Exiting);
    try {
      f.fs.parse({"-bogus"});
      ADD_FAILURE() << "no exit request";
    } catch (const flags::ExitRequest& e) {
      EXPECT_EQ(e.status, 2);
    }
    EXPECT_EQ(f.out.str(), printed);
  }
  // On valid input the styles behave alike and parse returns true.
  for (auto style : {flags::Style::Plain, flags::Style::Tolerant, flags::Style::Exiting}) {
    Fixture f(style);
    EXPECT_TRUE(f.fs.parse({"-json", "rest"}));
  }
}

// Defining h takes over that one name; -help is still unknown to the set and remains a help
// request.
TEST(FlagSet, DefinedHelpFlagIsAnOrdinaryFlag) {
  std::ostringstream out;
  flags::FlagSet fs("t", flags::Style::Plain, &out);
  bool h;
  fs.boolVar(&h, "h", false, "host mode");
  EXPECT_TRUE(fs.parse({"-h"}));
  EXPECT_TRUE(h);
  EXPECT_THROW(fs.parse({"-help"}), errs::Failure);
}

TEST(FlagSet, CustomUsageServesHelpAndErrors) {
  std::ostringstream out;
  flags::FlagSet fs("files folders", flags::Style::Tolerant, &out);
  bool json;
  fs.boolVar(&json, "json", false, "print JSON");
  // The function writes its own heading and adds the listing through printDefaults. It captures
  // the set by reference, so it must not run after the set is gone.
  fs.setUsage([&] {
    fs.output() << "usage: halvanectl files folders [-json]\n\nLists shared folders.\n\n";
    fs.printDefaults();
  });
  const std::string usage = "usage: halvanectl files folders [-json]\n\nLists shared folders.\n\n  -json\n    \tprint JSON\n";
  EXPECT_FALSE(fs.parse({"-help"}));
  EXPECT_EQ(out.str(), usage);
  // Empties the stream so that the next comparison sees the error output alone.
  out.str("");
  EXPECT_THROW(fs.parse({"-nope"}), errs::Failure);
  // The reason is printed by the set itself, ahead of the custom text.
  EXPECT_EQ(out.str(), "flag provided but not defined: -nope\n" + usage);
}

TEST(FlagSet, FuncFlagRefusalBecomesReason) {
  std::ostringstream out;
  flags::FlagSet fs("t", flags::Style::Plain, &out);
  std::vector<std::string> seen;
  fs.funcVar("mode", "`ro|rw` access", [&](std::string_view v) {
    // Raising is how a function flag refuses a value; the message becomes the part after the last
    // colon in the reported reason.
    if (v != "ro" && v != "rw") errs::raisef("want ro or rw");
    seen.emplace_back(v);
  });
  EXPECT_TRUE(fs.parse({"-mode", "ro", "-mode=rw"}));
  // The function runs once per occurrence, in command-line order, for both ways of attaching a
  // value.
  EXPECT_EQ(seen, (std::vector<std::string>{"ro", "rw"}));
  errs::Error err = errs::capture([&] { fs.parse({"-mode", "x"}); });
  EXPECT_EQ(err.message(), "invalid value \"x\" for flag -mode: want ro or rw");
  EXPECT_EQ(out.str(), "invalid value \"x\" for flag -mode: want ro or rw\nUsage of t:\n  -mode ro|rw\n    \tro|rw access\n");
}

TEST(FlagSet, BadDefinitionsAreRefused) {
  flags::FlagSet fs("t", flags::Style::Plain);
  bool b;
  fs.boolVar(&b, "json", false, "");
  EXPECT_THROW(fs.boolVar(&b, "json", false, ""), errs::Failure);
  // These names could not be matched by parse: it strips the leading dashes, splits at "=" and
  // treats a lone "-" as a positional word.
  for (const char* name : {"", "-x", "a=b"}) EXPECT_THROW(fs.boolVar(&b, name, false, ""), errs::Failure) << name;
}

TEST(LeadingPositionals, WordsBeforeOrAfterFlagsAgree) {
  struct Case {
    Args args;
    Args want;
    std::string user;
  } cases[] = {
      {{"alice/box/web", "-user", "bob"}, {"alice/box/web"}, "bob"},
      {{"-user", "bob", "alice/box/web"}, {"alice/box/web"}, "bob"},
      {{"a", "b", "-user", "bob", "c", "-x"}, {"a", "b", "c", "-x"}, "bob"},
      {{"a", "--", "-user"}, {"a", "-user"}, ""},
      {{"a", "", "-user", "bob"}, {"a", "", "-user", "bob"}, ""},  // an empty word ends the taking
      {{}, {}, ""},
  };
  // A fresh set per case keeps the value and leftovers of one list from affecting the next. In the
  // third case "c" ends the parsing, so the "-x" after it is returned as a word instead of being
  // refused as unknown.
  for (const auto& c : cases) {
    std::ostringstream out;
    flags::FlagSet fs("viewer add", flags::Style::Plain, &out);
    std::string user;
    fs.stringVar(&user, "user", "", "viewer's e-mail");
    auto got = flags::leadingPositionals(fs, c.args);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want) << testing::PrintToString(c.args);
    EXPECT_EQ(user, c.user) << testing::PrintToString(c.args);
  }
}

// The helper adds no handling of its own: a Tolerant help request becomes nullopt, and a Plain
// set's errors reach the caller unchanged. The word "a" taken before the flags is not returned in
// either case.
TEST(LeadingPositionals, StylesPassThrough) {
  std::ostringstream out;
  flags::FlagSet tolerant("t", flags::Style::Tolerant, &out);
  EXPECT_EQ(flags::leadingPositionals(tolerant, {"a", "-h"}), std::nullopt);
  flags::FlagSet plain("p", flags::Style::Plain, &out);
  errs::Error err = errs::capture([&] { flags::leadingPositionals(plain, {"a", "-h"}); });
  EXPECT_TRUE(errs::is(err, flags::ErrHelp));
  err = errs::capture([&] { flags::leadingPositionals(plain, {"a", "-zz"}); });
  EXPECT_EQ(err.message(), "flag provided but not defined: -zz");
}

}  // namespace
