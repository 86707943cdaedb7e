// The WebAssembly's C++, natively: our compressor's streams inflate (by libdeflate) to what
// went in, stay within their bound and are small where PNG needs them small; the calls the
// page makes give the converter's picture however the rows are fed, and refuse what is
// out of range.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <random>
#include <vector>

#include "imaging/place.h"
#include "picture/format.h"
#include "web/deflate.h"
#include "web/zirn_web.h"

namespace web {
namespace {

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& z, std::size_t size) {
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
      libdeflate_alloc_decompressor());
  std::vector<std::uint8_t> out(size + 1);
  std::size_t n = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress(d.get(), z.data(), z.size(), out.data(), out.size(), &n);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, alphabet - 1);
  std::vector<std::uint8_t> v(n);
  for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(byte(rng));
  return v;
}

// Rows of a scaled picture as the PNG writer hands them over: a filter byte, then 4-bit
// pairs; rows equal to the one above are zeros.
std::vector<std::uint8_t> scanlines(unsigned seed) {
  std::vector<std::uint8_t> v;
  const std::vector<std::uint8_t> row = random_bytes(1024, seed, 8);
  for (int y = 0; y < 960; ++y) {
    v.push_back(y % 2 == 0 ? 0 : 2);
    for (std::size_t x = 0; x < 1024; ++x)
      v.push_back(
          y % 2 == 0 ? static_cast<std::uint8_t>(row[(x + static_cast<std::size_t>(y)) % 1024] * 17)
                     : 0);
  }
  return v;
}

TEST(Deflate, EveryStreamInflatesToItsInputWithinTheBound) {
  std::vector<std::vector<std::uint8_t>> inputs = {{},
                                                   {7},
                                                   {1, 2},
                                                   std::vector<std::uint8_t>(100000, 0),
                                                   random_bytes(70000, 1),
                                                   random_bytes(200000, 2, 3),
                                                   scanlines(3)};
  // Repeats further apart than the window reaches: matches must stay within 32 KiB.
  std::vector<std::uint8_t> far = random_bytes(40000, 4);
  far.insert(far.end(), far.begin(), far.end());
  inputs.push_back(far);
  for (unsigned seed = 10; seed < 40; ++seed)
    inputs.push_back(random_bytes(1 + seed * 997 % 5000, seed, 1 + static_cast<int>(seed % 5)));
  for (const std::vector<std::uint8_t>& in : inputs) {
    const std::vector<std::uint8_t> z = zlib_compress(in);
    EXPECT_LE(z.size(), zlib_bound(in.size())) << in.size();
    EXPECT_EQ(inflated(z, in.size()), in) << in.size();
  }
}

TEST(Deflate, RunsAndRepeatedRowsCostAlmostNothing) {
  // A run of 1 MiB: 258-byte matches of 13 bits each, under 1%.
  EXPECT_LT(zlib_compress(std::vector<std::uint8_t>(1 << 20, 5)).size(), 7000u);
  const std::vector<std::uint8_t> rows = scanlines(5);
  // 984,000 bytes of which half are zeros and the rest one row shifted: a few percent.
  EXPECT_LT(zlib_compress(rows).size(), rows.size() / 20);
}

TEST(Deflate, Crc32IsPngs) {
  for (unsigned seed = 0; seed < 5; ++seed) {
    const std::vector<std::uint8_t> v = random_bytes(seed * 1000 + 3, seed);
    EXPECT_EQ(crc32(0, v), libdeflate_crc32(0, v.data(), v.size()));
    const std::span<const std::uint8_t> all(v);
    EXPECT_EQ(crc32(crc32(0, all.first(2)), all.subspan(2)), crc32(0, v));
  }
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
