// Every format libvips writes, and those only ImageMagick reads that have a signature,
// begin like an image to the converter's first look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "picture/signature.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

namespace convert {
namespace {

using zirn_test::encode_image;

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ImageIn, EveryFormatTheLibraryWritesBeginsLikeAnImage) {
  // A picture-sized file is asked of the library only when it begins like an image: that
  // must hold for every format the library can make.
  zirn_test::start_image_library();
  const zirn_test::Pixels small{16, 16, 3, false, [](int x, int y, int) { return x * y; }};
  int formats = 0;
  for (const char* suffix :
       {".png", ".jpg", ".gif",  ".tif", ".webp", ".heic", ".avif", ".jxl", ".jp2", ".ppm",
        ".pgm", ".pfm", ".fits", ".v",   ".hdr",  ".bmp",  ".psd",  ".tga", ".ico", ".exr",
        ".pcx", ".dds", ".sgi",  ".svg", ".pdf",  ".mat",  ".xcf",  ".dcm"}) {
    std::string bytes;
    try {
      bytes = encode_image(small, suffix);
    } catch (const std::exception&) {
      continue;  // this libvips does not write it
    }
    if (bytes.empty()) continue;
    ++formats;
    const std::span<const std::uint8_t> head =
        span_of(bytes).first(std::min(bytes.size(), picture::kSignatureBytes));
    EXPECT_TRUE(picture::could_be_image(head)) << suffix;
  }
  EXPECT_GE(formats, 8);
  // And the formats only ImageMagick reads that have a signature, made by ImageMagick.
  zirn_test::TempDir dir;
  const zirn_test::ProgramHome home;  // ImageMagick reads its policy and settings there
  for (const char* format : {"psd", "ico", "exr", "pcx", "sgi", "dds", "fits", "miff", "xpm", "xbm",
                             "pam", "sun", "jng", "mng", "viff", "cin", "dpx"}) {
    const std::string file = dir.file(std::string("x.") + format);
    if (!home.run("convert -size 16x16 gradient:red-blue " + std::string(format) + ":" + file +
                  " 2>/dev/null"))
      continue;
    const std::string bytes = zirn_test::read_file(file);
    EXPECT_TRUE(picture::could_be_image(
        span_of(bytes).first(std::min(bytes.size(), picture::kSignatureBytes))))
        << format;
  }
}

}  // namespace
}  // namespace convert
