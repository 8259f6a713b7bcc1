/*
 * Feeds proto::Codec from a ScriptStream, which decides how many bytes each Recv gets to see and
 * whether the stream then ends, fails or keeps producing. The first test checks that message
 * boundaries do not depend on how the bytes were split into reads. The others separate errors that
 * break the codec for good from those that cost a single message. Failures arrive as thrown
 * errs::Failure, which errorOf and failureOf turn into a message or an errs::Error to compare.
 */
#include <gtest/gtest.h>

#include "proto/codec.h"
#include "script_stream.h"

namespace {

using prototest::ScriptStream;

std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& e) {
    return e.error().message();
  }
  return "<no error>";
}

errs::Error failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const errs::Failure& e) {
    return e.error();
  }
  // An empty error stands for no throw, so errs::is against a sentinel fails the test when f
  // returns normally.
  return {};
}

// Several messages as a peer might send them: two on one line, odd white
// space between them, strings holding braces and escaped quotes, a null
// and an absent payload, and a number that only its delimiter ends.
const std::string kStream =
    "{\"v\":0,\"type\":\"hello_ok\",\"payload\":{\"daemon_id\":\"d}{\\\"1\",\"heartbeat_seconds\":5}}"
    "{\"v\":1,\"type\":\"heartbeat\",\"payload\":{}}\r\n\t "
    "{ \"type\" : \"snapshot_ok\" , \"payload\" : [ 1, -2.5e+3, true, false, null, \"\\u00e9]\" ] , \"v\":7 }\n"
    "{\"TYPE\":\"error\",\"payload\":null,\"extra\":{\"k\":[{}]}}"
    "{\"type\":\"heartbeat_ok\",\"v\":12}";

struct Want {
  int64_t v;
  std::string type;
  std::string payload;
};
// The fourth entry shows that the key TYPE fills the type and a missing v reads as 0. Its payload
// is the text null, while the last message, with no payload at all, gives an empty text.
const std::vector<Want> kWant = {
    {0, "hello_ok", "{\"daemon_id\":\"d}{\\\"1\",\"heartbeat_seconds\":5}"},
    {1, "heartbeat", "{}"},
    {7, "snapshot_ok", "[ 1, -2.5e+3, true, false, null, \"\\u00e9]\" ]"},
    {0, "error", "null"},
    {12, "heartbeat_ok", ""},
};

void expectAll(proto::Codec& c, const std::string& label) {
  for (const auto& w : kWant) {
    proto::Envelope e = c.Recv();
    EXPECT_EQ(e.V, w.v) << label;
    EXPECT_EQ(e.Type, w.type) << label;
    // The payload is compared as raw text, so the white space inside the third message's array has
    // to survive.
    EXPECT_EQ(e.Payload.text, w.payload) << label;
  }
  EXPECT_TRUE(errs::is(failureOf([&] { c.Recv(); }), proto::ErrEOF)) << label;
}

TEST(Codec, ReadsValuesSplitAtEveryByte) {
  // At both ends of the range one piece is empty and ScriptStream drops it, so the whole stream
  // arrives in one read and several messages must come out of one buffer.
  for (size_t cut = 0; cut <= kStream.size(); ++cut) {
    proto::Codec c(std::make_shared<ScriptStream>(std::vector<std::string>{kStream.substr(0, cut), kStream.substr(cut)}));
    expectAll(c, "cut at " + std::to_string(cut));
  }
  std::vector<std::string> bytes;
  for (char ch : kStream) bytes.emplace_back(1, ch);
  proto::Codec c(std::make_shared<ScriptStream>(bytes));
  expectAll(c, "byte by byte");
}

// Each input stops at the offending byte or just after it. In the 01 case the zero is already a
// complete number, so the 1 is reported as a bad byte after the value, not as a bad digit.
TEST(Codec, GarbageEndsTheStreamAtOnce) {
  struct Case {
    std::string input;
    std::string err;
  } cases[] = {
      {"hello\n", "invalid character 'h' looking for beginning of value"},
      {"{\"v\":0,x", "invalid character 'x' looking for beginning of object key string"},
      {"{\"type\":\"a\"]", "invalid character ']' after object key:value pair"},
      {"{\"type\" \"a\"", "invalid character '\"' after object key"},
      {"{\"type\":\"a\nb\"", "invalid character '\\n' in string literal"},
      {"{\"type\":\"\\x\"", "invalid character 'x' in string escape code"},
      {"{\"v\":01", "invalid character '1' after object key:value pair"},
      {"{\"v\":tru ", "invalid character ' ' in literal true (expecting 'e')"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    // No end of stream follows: a further read would fail the script, so
    // the error must come from the bytes already there.
    auto s = std::make_shared<ScriptStream>(std::vector<std::string>{c.input}, false);
    proto::Codec codec(s);
    EXPECT_EQ(errorOf([&] { codec.Recv(); }), c.err) << c.input;
    // A repeated Recv must return the stored error; another read would raise the script's own
    // message instead.
    EXPECT_EQ(errorOf([&] { codec.Recv(); }), c.err) << "sticky: " << c.input;
  }
}

TEST(Codec, EnvelopeWithoutTypeIsRefusedButTheStreamGoesOn) {
  // Every value here is valid JSON, so a refusal uses up just that value and the next Recv starts
  // at the following one. The space after 42 is what ends the number, and null counts as an
  // envelope without a type.
  auto s = std::make_shared<ScriptStream>(std::vector<std::string>{
      "{\"v\":0}", "{\"type\":\"\",\"payload\":{}}", "null", "[1]", "42 ", "{\"type\":7}", "{\"type\":\"heartbeat\"}"});
  proto::Codec c(s);
  EXPECT_EQ(errorOf([&] { c.Recv(); }), "proto: envelope missing type");
  EXPECT_EQ(errorOf([&] { c.Recv(); }), "proto: envelope missing type");
  EXPECT_EQ(errorOf([&] { c.Recv(); }), "proto: envelope missing type");
  EXPECT_EQ(errorOf([&] { c.Recv(); }), "json: cannot unmarshal array into value of type proto.Envelope");
  EXPECT_EQ(errorOf([&] { c.Recv(); }), "json: cannot unmarshal number 42 into value of type proto.Envelope");
  EXPECT_EQ(errorOf([&] { c.Recv(); }), "json: cannot unmarshal number 7 into field type of type string");
  EXPECT_EQ(c.Recv().Type, "heartbeat");
}

TEST(Codec, EndOfStreamAndReadFailures) {
  // With nothing but white space before the end no value has begun, so this is a plain end of
  // stream.
  for (const char* in : {"", " \n\t\r "}) {
    proto::Codec c(std::make_shared<ScriptStream>(std::vector<std::string>{in}));
    EXPECT_TRUE(errs::is(failureOf([&] { c.Recv(); }), proto::ErrEOF)) << in;
  }
  // Here the input ends inside a value. A lone minus belongs to this group because a number needs
  // at least one digit.
  for (const char* in : {"{\"v\":", "{\"type\":\"x\"", "-", "{\"type\":\"x\",\"payload\":\"\\u00"}) {
    proto::Codec c(std::make_shared<ScriptStream>(std::vector<std::string>{in}));
    errs::Error e = failureOf([&] { c.Recv(); });
    EXPECT_TRUE(errs::is(e, proto::ErrUnexpectedEOF)) << in;
    EXPECT_EQ(e.message(), "unexpected EOF");
  }

  static const errs::Error Reset = errs::Error::sentinel("stream reset");
  // One chunk holds a whole message and the start of another, so the first Recv succeeds and the
  // read failure strikes halfway through the second.
  auto s = std::make_shared<ScriptStream>(std::vector<std::string>{"{\"type\":\"heartbeat\"} {\"ty"});
  s->readErr = Reset;
  proto::Codec c(s);
  EXPECT_EQ(c.Recv().Type, "heartbeat");
  EXPECT_TRUE(failureOf([&] { c.Recv(); }).same(Reset));  // unchanged, not wrapped
  size_t reads = s->reads;
  EXPECT_TRUE(failureOf([&] { c.Recv(); }).same(Reset));
  EXPECT_EQ(s->reads, reads) << "a broken codec must not read again";
}

TEST(Codec, OversizeMessageEndsTheSession) {
  // A peer streaming one endless string: the codec must give up soon after
  // the limit instead of buffering whatever arrives.
  auto s = std::make_shared<ScriptStream>(std::vector<std::string>{"{\"type\":\"x\",\"payload\":\""});
  // Called whenever the script has run dry, so the string never closes and only the size limit can
  // stop Recv.
  s->more = [] { return std::string(64 * 1024, 'a'); };
  proto::Codec c(s);
  errs::Error e = failureOf([&] { c.Recv(); });
  EXPECT_TRUE(errs::is(e, proto::ErrMessageTooLarge)) << e.message();
  EXPECT_EQ(e.message(), "proto: control message larger than 1048576 bytes");
  // The slack is two of the 64 KiB chunks, which leaves room for read buffering past the limit.
  EXPECT_LT(s->delivered, proto::kMaxMessage + 128 * 1024);

  // Exactly at the limit is fine, and so is white space beyond it, which
  // is never kept.
  std::string head = "{\"type\":\"x\",\"payload\":\"";
  // The 2 makes room for the closing quote and brace: with a 23-byte head, 1048551 letters bring
  // the message to exactly 1048576 bytes.
  std::string msg = head + std::string(proto::kMaxMessage - head.size() - 2, 'b') + "\"}";
  ASSERT_EQ(msg.size(), proto::kMaxMessage);
  std::string ws(3 * proto::kMaxMessage, ' ');
  // One letter more than msg, so 1048577 bytes in all.
  std::string over = head + std::string(proto::kMaxMessage - head.size() - 1, 'b') + "\"}";
  proto::Codec ok(std::make_shared<ScriptStream>(std::vector<std::string>{ws, msg, ws, over}));
  // The payload text keeps both of its quotes. One belongs to head and one to the tail, so the
  // length is the limit minus head, with no further 2 taken off.
  EXPECT_EQ(ok.Recv().Payload.text.size(), proto::kMaxMessage - head.size());
  EXPECT_TRUE(errs::is(failureOf([&] { ok.Recv(); }), proto::ErrMessageTooLarge));
}

}  // namespace
