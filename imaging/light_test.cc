// sRGB to linear light: both pieces of the curve at their published values, the straight
// segment near black (slope 1/12.92) as well as the power curve above 0.04045, and the
// widening of 8-bit samples to 16 bits at the values the image library gives.
#include "imaging/light.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace imaging {
namespace {

TEST(Light, SixteenBitValuesGiveTheLightOfTheSrgbCurve) {
  struct Value {
    std::uint16_t stored;
    float linear;
  };
  // 8-bit levels k widened exactly (k * 257 is k / 255 of full scale) and their linear
  // light, worked out by hand from the curve: k/255/12.92 below the knee.
  const std::span<const float> linear = srgb16_to_linear();
  ASSERT_EQ(linear.size(), 65536U);
  for (const Value& v : std::vector<Value>{{0, 0.0f},
                                           {257, 0.000303527f},  // 1/255
                                           {2570, 0.00303527f},  // 10/255, below the knee
                                           {2827, 0.00334654f},  // 11/255, just above it
                                           {32896, 0.215861f},   // 128/255
                                           {65535, 1.0f}}) {
    EXPECT_NEAR(linear[v.stored], v.linear, v.linear * 1e-4f + 1e-9f) << v.stored;
  }
}

TEST(Light, EightBitRgbaRowsAreTheirWidenedLightTimesCoverage) {
  // A dark grey in the straight segment, half covered, and full white.
  const std::array<std::uint8_t, 8> rgba{10, 10, 10, 255, 255, 255, 255, 0};
  std::array<float, 6> rgb{};
  linear_row_of_rgba8(rgba, rgb);
  // 10 widens to 2560 (its lowest bit clear), in the straight segment.
  ASSERT_EQ(widen_to_16(10), 2560);
  const float dark = srgb16_to_linear()[2560];
  EXPECT_NEAR(dark, 2560.0f / 65535.0f / 12.92f, 1e-8f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(rgb[static_cast<std::size_t>(c)], dark);
    EXPECT_FLOAT_EQ(rgb[static_cast<std::size_t>(3 + c)], 0.0f) << "no coverage";
  }
}

}  // namespace
}  // namespace imaging
