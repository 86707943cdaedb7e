// The frame the display shows: colour numbers from the three planes, leftmost pixel in
// bit 7, lines through the board's addressing.
#include "emulator/render.h"

#include <gtest/gtest.h>

#include <vector>

namespace emulator {
namespace {

TEST(Frame, ColourNumbersTakeBitKFromPlaneKLeftmostInBit7) {
  VideoAdapter v;
  v.port_out(kVideoControlPort, 0x70);
  const std::vector<std::uint8_t> b0 = {0x80}, b1 = {0x40}, b2 = {0xC1};
  v.far_write({0xC000, 0}, b0);
  v.far_write({0xD000, 0}, b1);
  v.far_write({0xE000, 0}, b2);
  const picture::Frame f = render_frame(v);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 225);
  EXPECT_EQ(f.at(0, 0), 1 | 4);
  EXPECT_EQ(f.at(1, 0), 2 | 4);
  EXPECT_EQ(f.at(2, 0), 0);
  EXPECT_EQ(f.at(7, 0), 4);
  EXPECT_EQ(f.at(8, 0), 0);
}

}  // namespace
}  // namespace emulator
