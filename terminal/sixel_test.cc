// Sixel: decoded by libsixel's sixel2png to the exact image.
#include "terminal/sixel.h"

#include <gtest/gtest.h>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

TEST(Encodings, SixelDecodesToTheExactFrame) {
  zirn_test::TempDir d;
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 960}, std::pair{401, 301}}) {
    const picture::ScaledImage image = picture::scale_frame(zirn_test::test_frame(), w, h, true);
    const std::string six = d.write("a.six", sixel_sequence(image));
    ASSERT_TRUE(zirn_test::run_command("sixel2png -i " + six + " -o " + d.file("a.png")));
    const std::optional<zirn_test::RgbImage> decoded = zirn_test::decode_png_file(d.file("a.png"));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, w);
    ASSERT_EQ(decoded->height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(decoded->at(x, y),
                  zirn_test::colour_hex(image.indexed[static_cast<std::size_t>(y * w + x)]))
            << w << ": " << x << "," << y;
  }
}

TEST(Encodings, SixelAtAnIntegerFactorSkipsScalingWithTheSameBytes) {
  const picture::Frame f = zirn_test::test_frame();
  for (int k : {1, 2, 3})
    EXPECT_EQ(sixel_sequence(f, k), sixel_sequence(picture::scale_frame(f, 640 * k, 480 * k, true)))
        << k;
}

}  // namespace
}  // namespace terminal
