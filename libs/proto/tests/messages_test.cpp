/*
 * Pins the exact bytes of the protocol's messages and the texts of its errors. Records are encoded
 * through Codec::Send, WriteHeader or jsonio::encode and compared with literal JSON, which fixes
 * member order and which empty members are left out. The way back goes through Envelope::Unmarshal
 * or jsonio::unmarshal into a record. ScriptStream keeps each Write as a separate entry, so the
 * tests can also tell that a message leaves in a single write, or not at all after an encoding
 * failure.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "proto/codec.h"
#include "proto/messages.h"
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

// What one Send puts on the wire.
template <class... P>
std::string sent(std::string_view type, const P&... payload) {
  auto s = std::make_shared<ScriptStream>();
  proto::Codec c(s);
  // With an empty pack Send gets no payload argument, and the envelope then has no payload member.
  c.Send(type, payload...);
  EXPECT_EQ(s->writes.size(), 1u);
  // A failed EXPECT does not leave the function, so an empty list must be handled before indexing.
  return s->writes.empty() ? "" : s->writes[0];
}

TEST(Messages, GreetingAndHeartbeatBytes) {
  proto::Hello h;
  h.Token = "tok-1";
  h.Daemon = "ctl-host-0a1b2c";
  h.Kind = "ctl";
  EXPECT_EQ(sent(proto::TypeHello, h),
            R"({"v":0,"type":"hello","payload":{"token":"tok-1","daemon":"ctl-host-0a1b2c","kind":"ctl",)"
            R"("proto_min":0,"proto_max":0}})"
            "\n");
  // An empty token drops out of the JSON, whereas proto_min and proto_max are written even when
  // zero.
  h.Token.clear();
  EXPECT_EQ(sent(proto::TypeHello, h),
            R"({"v":0,"type":"hello","payload":{"daemon":"ctl-host-0a1b2c","kind":"ctl","proto_min":0,"proto_max":0}})"
            "\n");
  EXPECT_EQ(sent(proto::TypeHeartbeat, proto::Heartbeat{}), "{\"v\":0,\"type\":\"heartbeat\",\"payload\":{}}\n");
  EXPECT_EQ(sent(proto::TypeHeartbeatOK), "{\"v\":0,\"type\":\"heartbeat_ok\"}\n");
}

TEST(Messages, EveryFieldInRecordOrder) {
  proto::Hello h;
  h.Token = "t";
  h.Kind = "ctl";
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end. The four bytes 00 ff 10 6b encode as AP8Qaw==.
  h.PubKey.data = std::string("\x00\xff\x10k", 4);
  h.ProtoMin = 1;
  h.ProtoMax = 3;
  h.Candidates = {"a:1", "b:2"};
  h.Version = "1.0";
  h.OS = "linux";
  h.Arch = "amd64";
  EXPECT_EQ(jsonio::encode(h),
            R"({"token":"t","daemon":"","kind":"ctl","pub_key":"AP8Qaw==","proto_min":1,"proto_max":3,)"
            R"("candidates":["a:1","b:2"],"version":"1.0","os":"linux","arch":"amd64"})");
  // A zero record shows which members are required: identity, cert_pem and ca_pem vanish, the
  // other two stay.
  EXPECT_EQ(jsonio::encode(proto::HelloOK{}), R"({"daemon_id":"","heartbeat_seconds":0})");
  EXPECT_EQ(jsonio::encode(proto::HelloOK{"id", "d1", 5, "C", "CA"}),
            R"({"identity":"id","daemon_id":"d1","heartbeat_seconds":5,"cert_pem":"C","ca_pem":"CA"})");
  EXPECT_EQ(jsonio::encode(proto::Error{}), R"({"code":"","message":""})");
  EXPECT_EQ(jsonio::encode(proto::OpenStream{}), "{}");
  EXPECT_EQ(jsonio::encode(proto::OpenStream{"app", "t"}), R"({"app":"app","target":"t"})");
}

TEST(Messages, HeaderIsOneHTMLSafeWrite) {
  ScriptStream s;
  proto::WriteHeader(s, proto::TypeOpenStream, proto::OpenStream{"", "team/db1/postgres"});
  // The 19 counts bytes: each of the two separators takes three in UTF-8. The stray ff byte is not
  // valid UTF-8 and comes out as the replacement character, while 7f passes unescaped.
  proto::WriteHeader(s, proto::TypeOpenStream,
                     proto::OpenStream{"", std::string("<a>&b\u2028\u2029\n\r\t\x01\x7f\xff\"\\", 19)});
  ASSERT_EQ(s.writes.size(), 2u);
  EXPECT_EQ(s.writes[0], "{\"v\":0,\"type\":\"open_stream\",\"payload\":{\"target\":\"team/db1/postgres\"}}\n");
  EXPECT_EQ(s.writes[1],
            R"({"v":0,"type":"open_stream","payload":{"target":"\u003ca\u003e\u0026b\u2028\u2029\n\r\t\u0001)"
            "\x7f"
            R"(\ufffd\"\\"}})"
            "\n");
}

// A record that cannot be encoded, since JSON has no form for NaN.
struct Bad {
  double x = NAN;
  static auto jsonFields() {
    using F = jsonio::Fields<Bad>;
    return std::make_tuple(F::req("x", &Bad::x));
  }
};

TEST(Messages, SendAndHeaderFailuresNameTheStep) {
  auto s = std::make_shared<ScriptStream>();
  proto::Codec c(s);
  std::string m = errorOf([&] { c.Send("heartbeat", Bad{}); });
  EXPECT_TRUE(m.starts_with("proto: marshal heartbeat payload: ")) << m;
  m = errorOf([&] { proto::WriteHeader(*s, "open_stream", Bad{}); });
  EXPECT_TRUE(m.starts_with("proto: marshal open_stream header: ")) << m;
  // Encoding has to finish before the first byte is written, or the peer would receive part of a
  // message.
  EXPECT_TRUE(s->writes.empty());

  s->writeErr = errs::New("broken pipe");
  EXPECT_EQ(errorOf([&] { c.Send("heartbeat_ok"); }), "proto: send heartbeat_ok: broken pipe");
  EXPECT_EQ(errorOf([&] { proto::WriteHeader(*s, "open_stream", proto::OpenStream{}); }),
            "proto: write open_stream header: broken pipe");
}

TEST(Messages, UnmarshalPayload) {
  proto::Envelope e;
  e.Type = "hello_ok";
  proto::HelloOK ok;
  EXPECT_EQ(errorOf([&] { e.Unmarshal(ok); }), "proto: hello_ok envelope has no payload");

  e.Payload.text = "null";
  // A value other than the default, so that a reset to zero would show.
  ok.HeartbeatSeconds = 7;
  e.Unmarshal(ok);  // null leaves the record as it was
  EXPECT_EQ(ok.HeartbeatSeconds, 7);

  // Members may come in any order, the unknown future member is skipped, and a negative number is
  // accepted.
  e.Payload.text = R"({"daemon_id":"d","heartbeat_seconds":-3,"future":{"x":[1]},"identity":"me"})";
  ok = {};
  e.Unmarshal(ok);
  EXPECT_EQ(ok.DaemonID, "d");
  EXPECT_EQ(ok.HeartbeatSeconds, -3);
  EXPECT_EQ(ok.Identity, "me");

  e.Payload.text = R"({"heartbeat_seconds":"5"})";
  EXPECT_NE(errorOf([&] { e.Unmarshal(ok); }), "<no error>");

  proto::Hello h;
  // In this raw literal the backslashes are JSON escapes, so the decoder meets a real line break
  // inside the base64 text and must skip it.
  e.Payload.text = R"({"pub_key":"AP8Q\r\naw==","candidates":null})";
  e.Unmarshal(h);
  EXPECT_EQ(h.PubKey.data, std::string("\x00\xff\x10k", 4));
}

// The offset counts from zero and names the first character that cannot stand where it is: 8 for
// the A after complete padding. For the text that merely stops short it is the length, 5.
TEST(Messages, Base64Refusals) {
  struct Case {
    const char* text;
    const char* err;
  } cases[] = {
      {"AP8Qa", "illegal base64 data at input byte 5"},
      {"AP8Q=aw=", "illegal base64 data at input byte 4"},
      {"A===", "illegal base64 data at input byte 1"},
      {"AP8Qaw==AA", "illegal base64 data at input byte 8"},
      {"AP*Q", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    proto::Hello h;
    std::string text = std::string(R"({"pub_key":")") + c.text + "\"}";
    EXPECT_EQ(errorOf([&] { jsonio::unmarshal(text, h); }), c.err) << c.text;
  }
  // Lengths 0 to 5 cover each padding case. The empty key is not encoded at all, so back keeps its
  // default.
  for (std::string raw : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd\xfc\xfb"}) {
    proto::Hello h, back;
    h.PubKey.data = raw;
    jsonio::unmarshal(jsonio::encode(h), back);
    EXPECT_EQ(back.PubKey, h.PubKey);
  }
}

}  // namespace
