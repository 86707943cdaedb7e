// The WebAssembly's C++, natively: the calls the page makes give the converter's picture
// however the rows are fed, and refuse what is out of range.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "imaging/place.h"
#include "picture/format.h"
#include "web/zirn_web.h"

namespace web {
namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> v(n);
  for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(byte(rng));
  return v;
}

// The picture of an RGBA image through the page's calls, fed `strip` rows at a time.
std::vector<std::uint8_t> through_calls(const std::vector<std::uint8_t>& rgba, int w, int h,
                                        int fit, int dither, int strip) {
  std::vector<std::uint8_t> out(picture::kPictureBytes);
  EXPECT_EQ(zirn_fit_begin(w, h, fit), 1);
  for (int y = 0; y < h; y += strip)
    zirn_fit_rows(rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4,
                  std::min(strip, h - y));
  EXPECT_EQ(zirn_fit_end(dither, out.data()), 1);
  return out;
}

TEST(WebCalls, APictureIsTheSameHoweverItsRowsAreFed) {
  const int w = 701, h = 333;
  const std::vector<std::uint8_t> rgba = random_bytes(static_cast<std::size_t>(w) * h * 4, 9);
  for (int fit = 0; fit < 3; ++fit)
    for (int dither = 0; dither < 3; ++dither) {
      const std::vector<std::uint8_t> whole = picture::encode_picture(
          imaging::reduce_colours(imaging::fit_rgba8(rgba, w, h, static_cast<imaging::Fit>(fit)),
                                  static_cast<imaging::Dither>(dither)));
      for (const int strip : {1, 7, 64, h})
        EXPECT_EQ(through_calls(rgba, w, h, fit, dither, strip), whole)
            << fit << " " << dither << " " << strip;
    }
}

TEST(WebCalls, RefuseWhatIsOutOfRangeOrUnfinished) {
  std::vector<std::uint8_t> out(picture::kPictureBytes, 0xAA);
  const std::vector<std::uint8_t> row(40, 255);
  EXPECT_EQ(zirn_fit_begin(0, 5, 0), 0);
  EXPECT_EQ(zirn_fit_begin(5, 5, 3), 0);
  EXPECT_EQ(zirn_fit_end(0, out.data()), 0);  // nothing begun
  ASSERT_EQ(zirn_fit_begin(10, 2, 0), 1);
  zirn_fit_rows(row.data(), 1);
  EXPECT_EQ(zirn_fit_end(0, out.data()), 0);  // a row short
  EXPECT_EQ(out, std::vector<std::uint8_t>(picture::kPictureBytes, 0xAA));
  ASSERT_EQ(zirn_fit_begin(10, 2, 0), 1);
  zirn_fit_rows(row.data(), 1);
  zirn_fit_rows(row.data(), 1);
  EXPECT_EQ(zirn_fit_end(3, out.data()), 0);  // no such dither
  EXPECT_EQ(zirn_picture_to_png(nullptr, 0, 0, 9), 0u);
}

TEST(WebCalls, PicturesAreReadAsTheViewerShowsThem) {
  // A short file: the first plane's first row all set (blue), the rest blank.
  std::vector<std::uint8_t> file(picture::kRowBytes, 0xFF);
  std::vector<std::uint8_t> rgba(640 * 480 * 4);
  ASSERT_EQ(zirn_decode_picture(file.data(), file.size(), 0, rgba.data()), 512);
  EXPECT_EQ((std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ((std::vector<std::uint8_t>(rgba.begin() + 512 * 4, rgba.begin() + 512 * 4 + 4)),
            (std::vector<std::uint8_t>{0, 0, 0, 255}));
  ASSERT_EQ(zirn_decode_picture(file.data(), file.size(), 1, rgba.data()), 640);
  EXPECT_EQ(rgba[63 * 4 + 2], 0);    // the screen's black edge
  EXPECT_EQ(rgba[64 * 4 + 2], 255);  // the picture's first pixel
  const std::size_t n = zirn_picture_to_png(file.data(), file.size(), 0, 2);
  ASSERT_GT(n, 8u);
  EXPECT_EQ(std::string(zirn_png_data(), 4), "\x89PNG");
}

}  // namespace
}  // namespace web
