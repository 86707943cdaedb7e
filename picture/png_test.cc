// The RGB PNG that kitty and iTerm2 get for a window smaller than the screen, decoded by
// libpng and judged against the frame it shows: each pixel the average light of the
// frame's area it covers.
#include "picture/png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace picture {
namespace {

// The mean of each channel over the frame's area under target pixel (x, y), worked out
// with fractional edges, independently of the scaler.
Rgb area_average(const Frame& f, int w, int h, int x, int y) {
  const double sx = static_cast<double>(f.width) / w, sy = static_cast<double>(f.height) / h;
  const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
  double sum[3] = {0, 0, 0}, area = 0;
  for (int fy = static_cast<int>(y0); fy < std::ceil(y1) && fy < f.height; ++fy)
    for (int fx = static_cast<int>(x0); fx < std::ceil(x1) && fx < f.width; ++fx) {
      const double a = (std::min<double>(fx + 1, x1) - std::max<double>(fx, x0)) *
                       (std::min<double>(fy + 1, y1) - std::max<double>(fy, y0));
      const Rgb c = colour_rgb(f.at(fx, fy));
      sum[0] += a * c.r;
      sum[1] += a * c.g;
      sum[2] += a * c.b;
      area += a;
    }
  auto mean = [&](double s) { return static_cast<std::uint8_t>(std::lround(s / area)); };
  return {mean(sum[0]), mean(sum[1]), mean(sum[2])};
}

TEST(Png, TheShrunkRgbPictureHoldsEachAreasAverage) {
  const Frame frame = zirn_test::test_frame();
  for (const auto& [w, h] : {std::pair{400, 300}, std::pair{320, 240}, std::pair{97, 73}}) {
    const Png png = encode_png_sized(frame, w, h);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 26U);
    EXPECT_EQ((*png)[25], 2) << "RGB, not indexed";
    const std::optional<zirn_test::RgbImage> image = zirn_test::decode_png(*png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, w);
    ASSERT_EQ(image->height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgb want = area_average(frame, w, h, x, y);
        const std::uint32_t got = image->at(x, y);
        const int channels[3] = {static_cast<int>(got >> 16), static_cast<int>((got >> 8) & 0xFF),
                                 static_cast<int>(got & 0xFF)};
        const int wanted[3] = {want.r, want.g, want.b};
        for (int c = 0; c < 3; ++c)
          ASSERT_NEAR(channels[c], wanted[c], 1) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

// The size asked is the size made: a whole factor of the width with any other height (or
// of the height with any other width) is no integer scale.
TEST(Png, TheSizedPictureHasTheSizeAsked) {
  const Frame frame = zirn_test::test_frame();
  for (const auto& [w, h] : {std::pair{1280, 960}, std::pair{1280, 961}, std::pair{1280, 959},
                             std::pair{1281, 960}, std::pair{640, 479}, std::pair{640, 480}}) {
    const Png png = encode_png_sized(frame, w, h);
    ASSERT_TRUE(png) << w << " x " << h;
    const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png(*png);
    ASSERT_TRUE(decoded) << w << " x " << h;
    EXPECT_EQ(decoded->width, w);
    EXPECT_EQ(decoded->height, h);
  }
}

// A frame shown at a whole factor is exact: every pixel of the PNG is the colour of the
// frame's pixel it stands for, for odd and even widths and factors (each packs its rows
// its own way), for rows repeated in the frame and for noise.
TEST(Png, EveryWholeFactorHoldsTheFramesPixels) {
  std::vector<Frame> frames{zirn_test::test_frame()};
  std::uint32_t seed = 7;
  for (const auto& [w, h] :
       {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 9}, std::pair{64, 3}}) {
    Frame f{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h))};
    for (std::uint8_t& c : f.pixels) {
      seed = seed * 1103515245U + 12345U;
      c = static_cast<std::uint8_t>(seed >> 28) & 7;
    }
    // A row the same as the one above it.
    if (h > 2) std::copy_n(f.row(1), w, f.pixels.begin() + 2 * w);
    frames.push_back(f);
  }
  for (const Frame& frame : frames)
    for (int factor = 1; factor <= 5; ++factor) {
      const Png png = encode_png(frame, factor);
      ASSERT_TRUE(png) << frame.width << " x " << factor;
      const std::optional<zirn_test::RgbImage> got = zirn_test::decode_png(*png);
      ASSERT_TRUE(got) << frame.width << " x " << factor;
      ASSERT_EQ(got->width, frame.width * factor);
      ASSERT_EQ(got->height, frame.height * factor);
      int wrong = 0;
      for (int y = 0; y < got->height; ++y)
        for (int x = 0; x < got->width; ++x)
          wrong += got->at(x, y) != zirn_test::colour_hex(frame.at(x / factor, y / factor));
      EXPECT_EQ(wrong, 0) << frame.width << " x " << frame.height << " at " << factor;
    }
}

}  // namespace
}  // namespace picture

namespace picture {
namespace {

// Every level makes the same pixels; the default is the files' level 6, and the levels
// at the ends of the range stand for any beyond them.
TEST(Png, EveryLevelHoldsTheSamePixels) {
  const Frame frame = zirn_test::test_frame();
  const Png file = encode_png(frame, 2);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, *encode_png(frame, 2, {.level = kFileLevel}));
  const std::optional<zirn_test::RgbImage> want = zirn_test::decode_png(*file);
  ASSERT_TRUE(want);
  for (int level : {1, kTerminalLevel, 9, 12}) {
    const Png png = encode_png(frame, 2, {.level = level});
    ASSERT_TRUE(png) << level;
    const std::optional<zirn_test::RgbImage> got = zirn_test::decode_png(*png);
    ASSERT_TRUE(got) << level;
    EXPECT_EQ(got->rgb, want->rgb) << level;
  }
  EXPECT_EQ(*encode_png(frame, 1, {.level = 0}), *encode_png(frame, 1, {.level = 1}));
  EXPECT_EQ(*encode_png(frame, 1, {.level = 40}), *encode_png(frame, 1, {.level = 12}));
  EXPECT_NE(*encode_png(frame, 2, {.level = 1}), *file) << "the level is used";
}

// Hands on the rows themselves, in two pieces: what the PNG writer made of them, whole.
class RawRows final : public RowDeflater {
 public:
  base::Result<base::Done, base::Reason> deflate(std::span<const std::uint8_t> rows,
                                                 const ByteOut& out) override {
    const std::string_view all(reinterpret_cast<const char*>(rows.data()), rows.size());
    out(all.substr(0, all.size() / 2));
    out(all.substr(all.size() / 2));
    return base::Done{};
  }
};

// A streamed PNG made in memory that held another picture's rows, of another size, is the
// one made in fresh memory: rows repeated (filter Up) are zeros again, not what was there.
TEST(Png, StreamedRowsInUsedMemoryAreTheFreshOnes) {
  std::mt19937 random(5);
  std::vector<Frame> frames;
  for (int i = 0; i < 3; ++i) {
    Frame f = zirn_test::test_frame();
    for (std::uint8_t& c : f.pixels) c = static_cast<std::uint8_t>(random() % 8);
    frames.push_back(f);
  }
  RawRows raw;
  auto streamed = [&raw](const Frame& f, int factor, RowMemory* memory) {
    std::string png;
    const ByteOut out = [&png](std::string_view bytes) { png += bytes; };
    const int w = f.width * factor, h = f.height * factor;
    EXPECT_TRUE(memory != nullptr ? encode_png_streamed(f, w, h, raw, out, *memory).ok()
                                  : encode_png_streamed(f, w, h, raw, out).ok());
    return png;
  };
  RowMemory memory;
  for (const int factor : {3, 1, 2, 1, 3, 2})
    for (const Frame& f : frames)
      EXPECT_TRUE(streamed(f, factor, &memory) == streamed(f, factor, nullptr)) << factor;
}

}  // namespace
}  // namespace picture
