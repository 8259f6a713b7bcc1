/*
 * Checks a frame header's wire layout by encoding one, comparing its bytes with a fixed list, and
 * decoding them back.
 */
#include <gtest/gtest.h>

#include "../src/frame.h"

namespace {

using namespace yamux::wire;

TEST(Frame, HeaderIsBigEndianInFieldOrder) {
  std::byte out[kHeaderSize];
  // Bytes differ within each multi-byte field, so a little-endian encoder would fail.
  encode({kVersion, WindowUpdate, SYN | FIN, 0x01020304, 0xA0B0C0D0}, out);
  const uint8_t want[kHeaderSize] = {0, 1, 0, 5, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0};
  for (size_t i = 0; i < kHeaderSize; i++) EXPECT_EQ(std::to_integer<uint8_t>(out[i]), want[i]) << i;

  Header h = decode(out);
  EXPECT_EQ(h.version, 0);
  EXPECT_EQ(h.type, WindowUpdate);
  EXPECT_EQ(h.flags, SYN | FIN);
  EXPECT_EQ(h.streamID, 0x01020304u);
  EXPECT_EQ(h.length, 0xA0B0C0D0u);
}

}  // namespace
