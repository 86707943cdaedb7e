// Scaling a frame: integer factors repeat pixels, a shrink averages or samples.
#include "picture/scale.h"

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace picture {
namespace {

TEST(Scaling, IntegerFactorsRepeatPixelsAndShrinkAverages) {
  const picture::Frame f = zirn_test::test_frame();
  const ScaledImage twice = scale_frame(f, 1280, 960, Shrink::averaged);
  ASSERT_TRUE(twice.is_indexed());
  for (int y = 0; y < 960; y += 7)
    for (int x = 0; x < 1280; x += 3)
      ASSERT_EQ(twice.colours()[static_cast<std::size_t>(y * 1280 + x)], f.at(x / 2, y / 2));
  Frame halves;  // columns alternately black and white
  halves.width = 4;
  halves.height = 2;
  halves.pixels = {0, 7, 0, 7, 0, 7, 0, 7};
  const ScaledImage half = scale_frame(halves, 2, 1, Shrink::averaged);
  ASSERT_FALSE(half.is_indexed());
  EXPECT_EQ(half.pixel(0, 0), (Rgb{128, 128, 128}));
  const ScaledImage exact = scale_frame(halves, 2, 1, Shrink::exact_colours);
  ASSERT_TRUE(exact.is_indexed());
  EXPECT_EQ(exact.colours(), (std::vector<std::uint8_t>{7, 7}));
}

}  // namespace
}  // namespace picture
