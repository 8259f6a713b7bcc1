/*
 * Checks the error chain from the caller's side: messages built by wrapping, matching by identity
 * or by payload, exit status, and the trip through raise and capture. The two sentinels are shared
 * by the tests and compared by node, not by text.
 */
#include "errs/error.h"

#include <gtest/gtest.h>

namespace {

const errs::Error ErrA = errs::Error::sentinel("a happened");
const errs::Error ErrB = errs::Error::sentinel("b happened");

class CodePayload : public errs::Payload {
public:
  explicit CodePayload(int c) : code(c) {}
  std::string message() const override { return "code " + std::to_string(code); }
  // Only code 7 claims ErrB, which lets a test match a sentinel that is nowhere in the chain.
  bool is(const errs::Error& s) const override { return code == 7 && s.same(ErrB); }
  int code;
};

TEST(Errors, WrapChainsMessagesAndMatchesSentinelsByIdentity) {
  // Builds three nodes, so is() reaches ErrA after two unwraps.
  errs::Error e = errs::Wrap("outer", errs::Wrap("inner", ErrA));
  EXPECT_EQ(e.message(), "outer: inner: a happened");
  EXPECT_TRUE(errs::is(e, ErrA));
  EXPECT_FALSE(errs::is(e, ErrB));
  // A different error with the same text is not the sentinel.
  EXPECT_FALSE(errs::is(errs::New("a happened"), ErrA));
  EXPECT_TRUE(errs::is(errs::Error{}, errs::Error{}));
  EXPECT_FALSE(errs::is(errs::Error{}, ErrA));
}

TEST(Errors, PayloadsAnswerIsAndAs) {
  auto p = errs::Error::withPayload(std::make_shared<CodePayload>(7));
  errs::Error e = errs::Wrap("call", p);
  EXPECT_TRUE(errs::is(e, ErrB));
  ASSERT_NE(errs::as<CodePayload>(e), nullptr);
  EXPECT_EQ(errs::as<CodePayload>(e)->code, 7);
  EXPECT_EQ(e.message(), "call: code 7");
  // ErrA has no payload, and dynamic_cast of a null pointer gives null.
  EXPECT_EQ(errs::as<CodePayload>(ErrA), nullptr);
}

TEST(Errors, PermErrCarriesStatusTwoAndKeepsTheChain) {
  errs::Error inner = errs::Wrap("delete", ErrA);
  errs::Error p = errs::permErr(inner);
  EXPECT_EQ(p.message(), inner.message());
  EXPECT_TRUE(p.unwrap().same(inner));
  EXPECT_TRUE(errs::is(p, ErrA));
  // The "ctx" node has no payload, so the walk goes one step further to find the 2.
  EXPECT_EQ(errs::exitCode(errs::Wrap("ctx", p)), 2);
  EXPECT_EQ(errs::exitCode(inner), std::nullopt);
  EXPECT_FALSE(errs::permErr(errs::Error{}));
}

TEST(Errors, CaptureTurnsFailuresIntoValues) {
  errs::Error e = errs::capture([] { errs::raisef("bad {}", 3); });
  EXPECT_EQ(e.message(), "bad 3");
  EXPECT_FALSE(errs::capture([] {}));
  errs::Error s = errs::capture([] { errs::raise(ErrA); });
  // Holds because throwing and catching copy the pointer to the node, not the node.
  EXPECT_TRUE(s.same(ErrA));
}

}  // namespace
