// Reduction to the eight colours: what is already one of them stays, the light of an area
// is kept in linear terms, and the three ways differ as they should.
#include "imaging/dither.h"

#include <gtest/gtest.h>

#include <string>

#include "picture/format.h"

namespace imaging {
namespace {

LinearImage flat(int w, int h, float r, float g, float b) {
  LinearImage im{w, h, {}};
  for (int i = 0; i < w * h; ++i) im.rgb.insert(im.rgb.end(), {r, g, b});
  return im;
}

// The share of pixels whose red channel is on.
double red_share(const picture::Frame& f) {
  int on = 0;
  for (std::uint8_t c : f.pixels) on += picture::colour_rgb(c).r == 255;
  return static_cast<double>(on) / static_cast<double>(f.pixels.size());
}

const Dither kAll[] = {Dither::diffusion, Dither::ordered, Dither::none};

TEST(Dither, TheEightColoursComeThroughUnchanged) {
  LinearImage im{64, 48, {}};
  picture::Frame want{64, 48, {}};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const auto c = static_cast<std::uint8_t>((x * 7 + y * 3 + x / 5) % 8);
      const picture::Rgb rgb = picture::colour_rgb(c);
      im.rgb.insert(im.rgb.end(), {rgb.r / 255.0f, rgb.g / 255.0f, rgb.b / 255.0f});
      want.pixels.push_back(c);
    }
  for (Dither d : kAll) EXPECT_EQ(reduce_colours(im, d), want) << static_cast<int>(d);
}

TEST(Dither, AreasKeepTheirLinearLight) {
  for (const float level : {0.05f, 0.25f, 0.5f, 0.8f}) {
    const LinearImage im = flat(256, 128, level, 0, 0);
    EXPECT_NEAR(red_share(reduce_colours(im, Dither::diffusion)), level, 0.01) << level;
    EXPECT_NEAR(red_share(reduce_colours(im, Dither::ordered)), level, 1.0 / 64 + 0.001) << level;
    for (std::uint8_t c : reduce_colours(im, Dither::diffusion).pixels)
      ASSERT_TRUE(c == 0 || c == 2) << "only red and black for a red area";
  }
  // Nearest takes a channel as on from sRGB's middle value up: 0.25 of linear light is
  // sRGB 137, on; 0.2 is sRGB 124, off.
  EXPECT_EQ(red_share(reduce_colours(flat(8, 8, 0.25f, 0, 0), Dither::none)), 1.0);
  EXPECT_EQ(red_share(reduce_colours(flat(8, 8, 0.20f, 0, 0), Dither::none)), 0.0);
}

TEST(Dither, EightBitSamplesGiveTheLightOfTheSrgbCurve) {
  // Both pieces of the curve: k/255/12.92 up to the knee (0.04045 of full scale, between
  // 10 and 11), the power curve above it.
  struct Value {
    std::uint8_t stored;
    float linear;
  };
  for (const Value& v : {Value{0, 0.0f}, Value{1, 0.000303527f}, Value{10, 0.00303527f},
                         Value{11, 0.00334654f}, Value{128, 0.215861f}, Value{255, 1.0f}})
    EXPECT_NEAR(srgb_to_linear(v.stored), v.linear, v.linear * 1e-4f + 1e-9f) << int{v.stored};
}

TEST(Dither, OrderedUsesEveryThresholdOfItsEightByEightMatrixOnce) {
  // A ramp in which each pixel of an 8 x 8 tile has its own level, between successive
  // thresholds: a pixel is on exactly where its level exceeds the tile's threshold, so
  // a level of k/64 lights k pixels of the tile.
  for (int k = 0; k <= 64; ++k) {
    const LinearImage im = flat(8, 8, static_cast<float>(k) / 64.0f, 0, 0);
    int on = 0;
    for (std::uint8_t c : reduce_colours(im, Dither::ordered).pixels) on += c != 0;
    EXPECT_EQ(on, k) << k;
  }
}

TEST(Dither, DiffusionIsFloydSteinbergInSerpentineOrder) {
  // Worked by hand for a 6 x 4 area at 0.3: odd rows run right to left (a scan that
  // always ran left to right gives 010001 / 001010 / 100000 below the first row).
  const picture::Frame f = reduce_colours(flat(6, 4, 0.3f, 0, 0), Dither::diffusion);
  const char* want[] = {"000100", "010010", "001000", "010010"};
  for (int y = 0; y < 4; ++y) {
    std::string row;
    for (int x = 0; x < 6; ++x) row += f.at(x, y) != 0 ? '1' : '0';
    EXPECT_EQ(row, want[y]) << "row " << y;
  }
}

}  // namespace
}  // namespace imaging
