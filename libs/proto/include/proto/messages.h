// The control protocol's messages: the envelope every message travels in
// and the payload records, declared in wire order with their omission rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "errs/error.h"
#include "jsonio/record.h"

namespace proto {

// A message kind.
using Type = std::string;

inline constexpr std::string_view TypeHello = "hello";
inline constexpr std::string_view TypeHelloOK = "hello_ok";
inline constexpr std::string_view TypeError = "error";
inline constexpr std::string_view TypeHeartbeat = "heartbeat";
inline constexpr std::string_view TypeHeartbeatOK = "heartbeat_ok";
inline constexpr std::string_view TypeSnapshotOK = "snapshot_ok";
inline constexpr std::string_view TypeOpenStream = "open_stream";

// Binary data, written in JSON as standard padded Base64.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

}  // namespace proto

namespace jsonio {

template <>
struct Codec<proto::Bytes> {
  static void write(Writer& w, const proto::Bytes& v);
  static void read(Reader& r, proto::Bytes& v);
  static bool empty(const proto::Bytes& v) { return v.data.empty(); }
};

}  // namespace jsonio

namespace proto {

// The frame of every message. A missing payload is an empty Raw; a payload
// of null is kept as the text "null".
struct Envelope {
  int64_t V = 0;
  std::string Type;
  jsonio::Raw Payload;

  static auto jsonFields() {
    using F = jsonio::Fields<Envelope>;
    return std::make_tuple(F::req("v", &Envelope::V), F::req("type", &Envelope::Type),
                           F::omit("payload", &Envelope::Payload));
  }

  // Decodes the payload into rec: unknown keys are ignored and absent ones
  // leave rec's fields as they are. Throws "proto: %s envelope has no
  // payload" when there is none.
  template <class T>
  void Unmarshal(T& rec) const;
};

// Client to Console: the greeting.
struct Hello {
  std::string Token;
  std::string Daemon;
  std::string Kind;
  Bytes PubKey;
  int64_t ProtoMin = 0;
  int64_t ProtoMax = 0;
  std::vector<std::string> Candidates;
  std::string Version;
  std::string OS;
  std::string Arch;

  static auto jsonFields() {
    using F = jsonio::Fields<Hello>;
    return std::make_tuple(F::omit("token", &Hello::Token), F::req("daemon", &Hello::Daemon),
                           F::omit("kind", &Hello::Kind), F::omit("pub_key", &Hello::PubKey),
                           F::req("proto_min", &Hello::ProtoMin), F::req("proto_max", &Hello::ProtoMax),
                           F::omit("candidates", &Hello::Candidates), F::omit("version", &Hello::Version),
                           F::omit("os", &Hello::OS), F::omit("arch", &Hello::Arch));
  }
};

// Console to client: the greeting was accepted.
struct HelloOK {
  std::string Identity;
  std::string DaemonID;
  int64_t HeartbeatSeconds = 0;
  std::string CertPEM;
  std::string CAPEM;

  static auto jsonFields() {
    using F = jsonio::Fields<HelloOK>;
    return std::make_tuple(F::omit("identity", &HelloOK::Identity), F::req("daemon_id", &HelloOK::DaemonID),
                           F::req("heartbeat_seconds", &HelloOK::HeartbeatSeconds),
                           F::omit("cert_pem", &HelloOK::CertPEM), F::omit("ca_pem", &HelloOK::CAPEM));
  }
};

// Console to client: the greeting was refused.
struct Error {
  std::string Code;
  std::string Message;

  static auto jsonFields() {
    using F = jsonio::Fields<Error>;
    return std::make_tuple(F::req("code", &Error::Code), F::req("message", &Error::Message));
  }
};

// Written as {}.
struct Heartbeat {
  static auto jsonFields() { return std::make_tuple(); }
};

// The header line of a data stream.
struct OpenStream {
  std::string App;
  std::string Target;

  static auto jsonFields() {
    using F = jsonio::Fields<OpenStream>;
    return std::make_tuple(F::omit("app", &OpenStream::App), F::omit("target", &OpenStream::Target));
  }
};

template <class T>
void Envelope::Unmarshal(T& rec) const {
  if (Payload.text.empty()) errs::raisef("proto: {} envelope has no payload", Type);
  jsonio::unmarshal(Payload.text, rec);
}

}  // namespace proto
