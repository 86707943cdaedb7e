// PNG decoding through libpng's simplified API.
#include "tests/support/png_decode.h"

#include <png.h>

#include <cstdlib>

#include "tests/support/support.h"

namespace zirn_test {

// PNG bytes are decoded in memory to packed 8-bit RGB, and a path is handled by reading the whole
// file first, so an unreadable file ends as nullopt just as damaged data does.
std::optional<RgbImage> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Must come before PNG_IMAGE_SIZE, which derives the bytes per pixel from it.
  image.format = PNG_FORMAT_RGB;
  RgbImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::optional<RgbImage> decode_png_file(const std::string& path) {
  return decode_png(read_file(path));
}

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace zirn_test
