// The eight colours, and the picture format between bytes and colour numbers.
#include "picture/format.h"

#include <gtest/gtest.h>

#include "picture/frame.h"

namespace picture {
namespace {

TEST(Frame, Palette) {
  const Rgb expected[8] = {{0, 0, 0},   {0, 0, 255},   {255, 0, 0},   {255, 0, 255},
                           {0, 255, 0}, {0, 255, 255}, {255, 255, 0}, {255, 255, 255}};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(colour_rgb(static_cast<std::uint8_t>(c)), expected[c]);
}

}  // namespace
}  // namespace picture
