// Sixel: decoded by libsixel's sixel2png to the exact image.
#include "terminal/sixel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "picture/format.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

TEST(Encodings, SixelDecodesToTheExactFrame) {
  zirn_test::TempDir d;
  const zirn_test::ProgramHome home;
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 960}, std::pair{401, 301}}) {
    const picture::ScaledImage image = picture::scale_frame(zirn_test::test_frame(), w, h, true);
    const std::string six = d.write("a.six", sixel_sequence(image));
    ASSERT_TRUE(home.run("sixel2png -i " + six + " -o " + d.file("a.png")));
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

// One graphics new line ('-') between bands and none after the last, whatever the height
// and the transparent rows above: a trailing one makes some terminals scroll a line.
TEST(Encodings, SixelHasOneNewLineBetweenBands) {
  for (const int h : {480, 481, 485, 486, 6, 1}) {
    for (const int clear_top : {0, 7}) {
      const picture::ScaledImage image = picture::scale_frame(zirn_test::test_frame(), 64, h, true);
      const std::string six = sixel_sequence(image, clear_top);
      const int bands = (h + clear_top + 5) / 6;
      EXPECT_EQ(std::count(six.begin(), six.end(), '-'), bands - 1)
          << h << " rows, " << clear_top << " clear above";
    }
  }
}

// Pictures that take each way of painting a band: broad areas in whole columns, thin
// lines across broad areas (each column's commonest colour first), a colour selected at a
// band's end and kept into the next.
TEST(Encodings, SixelOfFlatAreasAndThinLinesDecodesToTheExactFrame) {
  zirn_test::TempDir d;
  const zirn_test::ProgramHome home;
  picture::Frame bars{640, 480, std::vector<std::uint8_t>(640 * 480)};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)  // eight bars in a one-pixel white border, a thin red line
      bars.pixels[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(x == 0 || y == 0 || x == 639 || y == 479 ? 7
                                    : y == 200                               ? 2
                                                                             : x / 80);
  const std::string card_bytes = zirn_test::read_file(zirn_test::samples_dir() + "/testcard.pic");
  const picture::Frame card = picture::screen_frame(picture::decode_picture(
      {reinterpret_cast<const std::uint8_t*>(card_bytes.data()), card_bytes.size()}));
  for (const auto& [name, frame] : {std::pair{"bars", bars}, std::pair{"testcard", card}})
    for (int k : {1, 2}) {
      const std::string six = d.write("b.six", sixel_sequence(frame, k));
      ASSERT_TRUE(home.run("sixel2png -i " + six + " -o " + d.file("b.png")));
      const std::optional<zirn_test::RgbImage> decoded =
          zirn_test::decode_png_file(d.file("b.png"));
      ASSERT_TRUE(decoded);
      ASSERT_EQ(decoded->width, 640 * k);
      for (int y = 0; y < 480 * k; ++y)
        for (int x = 0; x < 640 * k; ++x)
          ASSERT_EQ(decoded->at(x, y), zirn_test::colour_hex(frame.at(x / k, y / k)))
              << name << " at " << k << ": " << x << "," << y;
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
