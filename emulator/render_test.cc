// The frame the display shows: colour numbers from the three planes, leftmost pixel in
// bit 7, lines through the board's addressing.
#include "emulator/render.h"

#include <gtest/gtest.h>

#include <random>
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

// Every pixel as the planes' bits say, one bit at a time, on random plane bytes: in the
// console's setting and in a wide and tall one (255 bytes a line, 64 rows of 17 lines)
// whose lines pass the planes' end and wrap to their start.
TEST(Frame, EveryPixelIsItsBitsOfTheThreePlanesOnRandomBytes) {
  struct Setting {
    std::uint8_t crtc_register, value;
  };
  const std::vector<Setting> wrapping = {{1, 0xFF}, {6, 0x40}, {8, 0x03}, {9, 0x0F}};
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    VideoAdapter v;
    v.port_out(kVideoControlPort, 0x70);
    if (seed % 2 == 0)
      for (const Setting s : wrapping) {
        v.port_out(kCrtcIndexPort, s.crtc_register);
        v.port_out(kCrtcDataPort, s.value);
      }
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(kPlaneSize);
    for (unsigned k = 0; k < kPlaneCount; ++k) {
      for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
      v.far_write({plane_segment(k), 0}, bytes);
    }
    // The frame is the same made in a used frame's memory as in fresh memory.
    picture::Frame used;
    used.pixels.assign(640 * 480, 0xAA);
    const picture::Frame f = render_frame(v, std::move(used));
    ASSERT_EQ(f, render_frame(v));
    const DisplayGeometry g = display_geometry(v.crtc().registers());
    ASSERT_EQ(f.width, g.width);
    ASSERT_EQ(f.height, g.height);
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x) {
        const auto at = static_cast<std::uint16_t>(display_line_offset(g, y) + x / 8);
        int colour = 0;
        for (int k = 0; k < kPlaneCount; ++k) colour |= ((v.plane(k)[at] >> (7 - x % 8)) & 1) << k;
        ASSERT_EQ(f.at(x, y), colour) << "seed " << seed << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace emulator
