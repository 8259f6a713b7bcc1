// The 12-byte frame header: version, type, flags, stream id, length, all
// big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace yamux::wire {

// Converts a frame header to and from its wire bytes; the session queues the encoded header ahead
// of the body, and its reader decodes one before touching any payload.
inline constexpr uint8_t kVersion = 0;
inline constexpr size_t kHeaderSize = 12;
inline constexpr uint32_t kInitialWindow = 256 * 1024;

enum Type : uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };

enum Flag : uint16_t { SYN = 1, ACK = 2, FIN = 4, RST = 8 };

enum GoAwayCode : uint32_t { GoAwayNormal = 0, GoAwayProtocolError = 1, GoAwayInternalError = 2 };

struct Header {
  uint8_t version = kVersion;
  uint8_t type = Data;
  uint16_t flags = 0;
  uint32_t streamID = 0;
  // Payload size only for Data; otherwise the window credit, ping id or GoAway code.
  uint32_t length = 0;
};

inline void encode(const Header& h, std::byte* out) {
  out[0] = std::byte{h.version};
  out[1] = std::byte{h.type};
  out[2] = std::byte(h.flags >> 8);
  out[3] = std::byte(h.flags);
  for (int i = 0; i < 4; i++) {
    // The cast keeps the low 8 bits, so id 0x01020304 goes out as 01 02 03 04.
    out[4 + i] = std::byte(h.streamID >> (24 - 8 * i));
    out[8 + i] = std::byte(h.length >> (24 - 8 * i));
  }
}

inline Header decode(const std::byte* in) {
  // Widened to unsigned first: a plain byte would promote to int, and 0x80 << 24 does not fit
  // there.
  auto u = [&](int i) { return static_cast<uint32_t>(std::to_integer<uint8_t>(in[i])); };
  Header h;
  h.version = static_cast<uint8_t>(u(0));
  h.type = static_cast<uint8_t>(u(1));
  h.flags = static_cast<uint16_t>(u(2) << 8 | u(3));
  h.streamID = u(4) << 24 | u(5) << 16 | u(6) << 8 | u(7);
  h.length = u(8) << 24 | u(9) << 16 | u(10) << 8 | u(11);
  return h;
}

}  // namespace yamux::wire
