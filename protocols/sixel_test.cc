// Sixel: the bands and the integer factors (tests/e2e/sixel_decoder_test.cc decodes the
// sequences with libsixel's sixel2png to the exact image).
#include "protocols/sixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "picture/format.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace protocols {
namespace {

// One graphics new line ('-') between bands and none after the last, whatever the height
// and the transparent rows above: a trailing one makes some terminals scroll a line.
TEST(Encodings, SixelHasOneNewLineBetweenBands) {
  for (const int h : {480, 481, 485, 486, 6, 1}) {
    for (const int clear_top : {0, 7}) {
      const picture::ScaledImage image =
          picture::scale_frame(zirn_test::test_frame(), 64, h, picture::Shrink::exact_colours);
      const std::string six = sixel_sequence(image, clear_top);
      const int bands = (h + clear_top + 5) / 6;
      EXPECT_EQ(std::count(six.begin(), six.end(), '-'), bands - 1)
          << h << " rows, " << clear_top << " clear above";
    }
  }
}

// The palette holds the colours painted and no others; P2=1 (pixels not painted stay as
// they are) is said only where some are left unpainted: rows above, or the last band's
// rows below the picture's last.
TEST(Encodings, SixelDefinesTheColoursItPaintsAndKeepsWhatItLeavesUnpainted) {
  const picture::Frame cyan{6, 6, std::vector<std::uint8_t>(36, 5)};
  picture::Frame two = cyan;
  two.pixels[0] = 7;
  const picture::Frame short_cyan{6, 5, std::vector<std::uint8_t>(30, 5)};
  struct Case {
    const picture::Frame& frame;
    int clear_top;
    std::string sixel;
  };
  for (const Case& c : {
           Case{cyan, 0, "\x1bPq\"1;1;6;6#5;2;0;100;100#5!6~\x1b\\"},
           Case{two, 0, "\x1bPq\"1;1;6;6#5;2;0;100;100#7;1;0;100;0#5!6~$#7@\x1b\\"},
           Case{cyan, 1, "\x1bP;1q\"1;1;6;7#5;2;0;100;100#5!6}-!6@\x1b\\"},
           Case{short_cyan, 0, "\x1bP;1q\"1;1;6;5#5;2;0;100;100#5!6^\x1b\\"},
           // Whole bands, but a row clear above: not "paint all" either.
           Case{short_cyan, 1, "\x1bP;1q\"1;1;6;6#5;2;0;100;100#5!6}\x1b\\"},
       })
    EXPECT_EQ(sixel_sequence(c.frame, 1, c.clear_top), c.sixel)
        << c.frame.height << " rows, " << c.clear_top << " clear";
}

TEST(Encodings, SixelAtAnIntegerFactorSkipsScalingWithTheSameBytes) {
  const picture::Frame f = zirn_test::test_frame();
  for (int k : {1, 2, 3, 4})
    EXPECT_EQ(sixel_sequence(f, k), sixel_sequence(picture::scale_frame(
                                        f, 640 * k, 480 * k, picture::Shrink::exact_colours)))
        << k;
}

}  // namespace
}  // namespace protocols
