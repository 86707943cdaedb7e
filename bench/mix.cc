// The benchmarks' mix of pictures.
#include "bench/mix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "picture/format.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace zirn_bench {
namespace {

// The mix comes back to the same photograph every 12 pictures (three kinds times four); variant()
// then keeps the repeats different.
constexpr int kPhotos = 4;

// Planes permuted and rows rotated: a new picture that still looks like the old one.
std::string variant(const std::string& base, int i) {
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                    {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  // base must hold a whole picture too, since replace() throws when the source offset lies past
  // its end.
  std::string out(picture::kPictureBytes, '\0');
  // 7 shares no factor with 480, so the shift repeats only after 480 values of i.
  const int shift = (i * 7) % 480;
  // Three planes of 480 rows, 64 bytes a row. For i = 8 the order is {1, 0, 2} and the shift 56,
  // so the first output row is copied from offset 30720 + 56 * 64 = 34304.
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < 480; ++r)
      out.replace(static_cast<std::size_t>(k * 30720 + r * 64), 64, base,
                  static_cast<std::size_t>(kOrders[i % 6][k] * 30720 + ((r + shift) % 480) * 64),
                  64);
  return out;
}

std::string noise(int seed) {
  std::string out(picture::kPictureBytes, '\0');
  std::uint32_t x = 12345U + static_cast<std::uint32_t>(seed) * 7919U;
  for (char& c : out) {
    x = x * 1103515245U + 12345U;
    // The top byte, because the low bits of a generator modulo 2^32 repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace

int photo_value(int i, int x, int y, int band) {
  const double u = x / 1024.0, v = y / 768.0;
  const double cx = 0.3 + 0.05 * (i % 7), cy = 0.4 + 0.03 * (i % 5);
  // Measured in fractions of width and height, so the disc spans about 184 pixels sideways and 138
  // up and down.
  const double r = std::hypot(u - cx, v - cy);
  double value = 0.5 + 0.4 * std::sin(6.0 * u + band * 2.1 + i) * std::cos(4.0 * v - band);
  if (r < 0.18) value = band == i % 3 ? 0.9 : 0.25;                     // a disc
  // Set after the disc, so the box wins where they overlap.
  if (x > 700 && x < 900 && y > 100 && y < 300) value = 0.1 + 0.8 * v;  // a box
  value += 0.04 * std::sin(x * 1.3 + y * 0.7 + band);                   // texture
  return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

namespace {

// The photographs through zirn-convert; a flat grey picture for any it could not make.
std::vector<std::string> photos(const std::string& scratch) {
  zirn_test::start_image_library();
  std::vector<std::string> out;
  for (int i = 0; i < kPhotos; ++i) {
    const std::string stem = scratch + "/photo" + std::to_string(i);
    const std::string jpeg = zirn_test::encode_image(
        {1024, 768, 3, false, [i](int x, int y, int b) { return photo_value(i, x, y, b); }},
        ".jpg[Q=90]");
    {
      std::FILE* f = std::fopen((stem + ".jpg").c_str(), "wb");
      if (f != nullptr) {
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        // Closing flushes the JPEG to disk before the converter opens it.
        std::fclose(f);
      }
    }
    (void)zirn_test::run_program({zirn_test::convert_binary(), stem + ".jpg", stem + ".pic"});
    std::string pic = zirn_test::read_file(stem + ".pic");
    // The converter's exit status is ignored; the size decides, and variant() relies on it.
    if (pic.size() != picture::kPictureBytes) pic = zirn_test::pattern_picture(i);
    out.push_back(std::move(pic));
  }
  return out;
}

}  // namespace

std::vector<MixPicture> make_mix(int count, const std::string& scratch) {
  const std::string bars = zirn_test::read_file(zirn_test::samples_dir() + "/testcard.pic");
  const std::vector<std::string> photo = photos(scratch);
  std::vector<MixPicture> mix;
  for (int i = 0; i < count; ++i) {
    switch (i % 3) {
      case 0:
        mix.push_back({"bars", variant(bars, i)});
        break;
      case 1:
        mix.push_back({"noise", noise(i)});
        break;
      default:
        // i = 2, 5, 8, 11 take photographs 0 to 3; i = 14 takes 0 again with the same plane order
        // as i = 2, but rotated by 98 rows instead of 14.
        mix.push_back({"photo", variant(photo[static_cast<std::size_t>(i / 3) % kPhotos], i)});
        break;
    }
  }
  return mix;
}

}  // namespace zirn_bench
