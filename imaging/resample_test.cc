// Lanczos resampling: sizes, flat areas, averages of fine detail, and edges that stay put.
#include "imaging/resample.h"

#include <gtest/gtest.h>

namespace imaging {
namespace {

LinearImage pattern(int w, int h, float (*value)(int x, int y)) {
  LinearImage im{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = value(x, y);
      im.rgb.insert(im.rgb.end(), {v, v * 0.5f, 0.0f});
    }
  return im;
}

TEST(Resample, FlatStaysFlatAtEverySize) {
  const LinearImage flat = pattern(37, 23, [](int, int) { return 0.6f; });
  for (const auto& [w, h] :
       {std::pair{512, 480}, std::pair{5, 3}, std::pair{1, 1}, std::pair{37, 90}}) {
    const LinearImage out = resample(flat, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    ASSERT_EQ(out.rgb.size(), static_cast<std::size_t>(w * h * 3));
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) {
      EXPECT_NEAR(out.rgb[i], 0.6f, 1e-5);
      EXPECT_NEAR(out.rgb[i + 1], 0.3f, 1e-5);
      EXPECT_NEAR(out.rgb[i + 2], 0.0f, 1e-6);
    }
  }
}

TEST(Resample, ShrinkingAveragesFineDetailInLinearLight) {
  // One-pixel stripes of 0 and 1 shrunk to a quarter: half the light everywhere.
  const LinearImage stripes = pattern(400, 40, [](int x, int) { return x % 2 ? 1.0f : 0.0f; });
  const LinearImage out = resample(stripes, 100, 10);
  for (int x = 5; x < 95; ++x)
    EXPECT_NEAR(out.rgb[(5 * 100 + static_cast<std::size_t>(x)) * 3], 0.5f, 0.01) << x;
}

TEST(Resample, ShrinkingWidensTheFilterToTheSourcePixelsItCovers) {
  // One column lit in four, shrunk to a quarter: a quarter of the light in every pixel. A
  // filter as narrow as the source's pixels would see a lit column or none (the stripes
  // above, symmetric, cannot tell).
  const LinearImage sparse = pattern(400, 40, [](int x, int) { return x % 4 == 0 ? 1.0f : 0.0f; });
  const LinearImage out = resample(sparse, 100, 10);
  for (int x = 5; x < 95; ++x)
    EXPECT_NEAR(out.rgb[(5 * 100 + static_cast<std::size_t>(x)) * 3], 0.25f, 0.02) << x;
}

TEST(Resample, AnEdgeStaysWhereItWas) {
  // Dark on the left half, light on the right; halved, the edge is still in the middle.
  const LinearImage edge = pattern(200, 20, [](int x, int) { return x < 100 ? 0.0f : 1.0f; });
  const LinearImage out = resample(edge, 100, 10);
  auto at = [&](int x) { return out.rgb[(5 * 100 + static_cast<std::size_t>(x)) * 3]; };
  EXPECT_NEAR(at(10), 0.0f, 0.01);
  EXPECT_NEAR(at(90), 1.0f, 0.01);
  EXPECT_NEAR(at(49) + at(50), 1.0f, 0.02);  // symmetric about the middle
}

TEST(Resample, AWindowIsThatPartOfTheWholeResult) {
  const LinearImage noise = pattern(97, 61, [](int x, int y) {
    return static_cast<float>((x * 7919 + y * 104729) % 101) / 100.0f;
  });
  for (const auto& [w, h] : {std::pair{300, 200}, std::pair{40, 25}}) {
    const LinearImage whole = resample(noise, w, h);
    const Window window{w / 3, h / 4, w / 2, h / 2};
    const LinearImage part = resample(noise, w, h, window, noise.width, noise.height);
    ASSERT_EQ(part.width, window.width);
    ASSERT_EQ(part.height, window.height);
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(
              part.rgb[static_cast<std::size_t>((y * part.width + x) * 3 + c)],
              whole.rgb[static_cast<std::size_t>(((y + window.top) * w + x + window.left) * 3 + c)],
              1e-6)
              << w << "x" << h << " at " << x << "," << y;
  }
}

// Fed a row at a time, the resampler gives resample()'s result to the last bit: shrinking
// and enlarging, windows anywhere, a partial extent, one row or column alone, a window of
// a few source columns in a wide source.
TEST(Resample, RowByRowIsTheWholeResampling) {
  struct Case {
    int sw, sh, w, h;
    Window window;
    double ex, ey;
  };
  const Case cases[] = {{1500, 1000, 512, 341, {0, 0, 512, 341}, 1500, 1000},
                        {97, 61, 300, 200, {100, 50, 150, 100}, 97, 61},
                        {700, 900, 512, 658, {0, 89, 512, 480}, 699.5, 899.25},
                        {2000, 3, 512, 1, {0, 0, 512, 1}, 2000, 3},
                        {1, 480, 1, 480, {0, 0, 1, 480}, 1, 480},
                        {640, 480, 512, 480, {0, 0, 512, 480}, 640, 480},
                        // cover of a thin image: a few columns far from the left, stretched
                        {5000, 2, 2400000, 960, {1199744, 240, 512, 480}, 5000, 2}};
  std::uint32_t seed = 3;
  for (const Case& c : cases) {
    LinearImage source{c.sw, c.sh, {}};
    source.rgb.resize(static_cast<std::size_t>(c.sw) * static_cast<std::size_t>(c.sh) * 3);
    for (float& v : source.rgb) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(seed >> 8) / 16777216.0f;
    }
    const LinearImage whole = resample(source, c.w, c.h, c.window, c.ex, c.ey);
    RowResampler rows(c.sw, c.sh, c.w, c.h, c.window, c.ex, c.ey);
    const std::size_t row = static_cast<std::size_t>(c.sw) * 3;
    for (int y = 0; y < c.sh; ++y)
      rows.add_row(
          std::span<const float>(source.rgb).subspan(static_cast<std::size_t>(y) * row, row));
    const LinearImage fed = rows.take();
    EXPECT_EQ(fed.width, whole.width);
    EXPECT_EQ(fed.height, whole.height);
    EXPECT_TRUE(fed.rgb == whole.rgb) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace imaging
