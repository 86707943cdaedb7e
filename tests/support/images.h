// Images in today's formats made for the tests with libvips: the pixels given, encoded as
// the suffix says (".png", ".jpg[Q=95]", ".tif", ".webp[lossless]", ".gif"...).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/png_decode.h"

namespace zirn_test {

struct Pixels {
  int width = 0;
  int height = 0;
  int bands = 3;         // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
  bool sixteen = false;  // 16 bits a sample (values 0-65535) instead of 8
  std::function<int(int x, int y, int band)> value;
  int orientation = 0;  // EXIF orientation to record (1-8); 0: none
};

// Starts libvips for the test process, once.
void start_image_library();
std::string encode_image(const Pixels& pixels, const std::string& suffix);
// An 8-bit image of one value in every sample, made by the library as the encoder asks
// for rows (no copy of it is held): for sizes whose samples would not fit in memory.
std::string encode_flat(int width, int height, int bands, int value, const std::string& suffix);
// Any image libvips reads, as 8-bit RGB: for judging outputs in formats other than PNG.
std::optional<RgbImage> decode_image(const std::string& bytes);

}  // namespace zirn_test
