// Half-block symbols in the three colour modes.
#include "protocols/symbols.h"

#include <gtest/gtest.h>

namespace protocols {
namespace {

// Pins the exact bytes of one three by two picture in each colour mode, so a change in escape
// order or in the reuse of colours shows up at once.
TEST(Encodings, SymbolsUseHalfBlocksAndExactColours) {
  picture::ScaledImage image;
  image.width = 3;
  image.height = 2;
  image.pixels = picture::ScaledImage::Indexed{{1, 7, 0, 2, 7, 0}};  // blue over red, white, black
  // Column 4 and row 2 count from 0; the cursor escape counts from 1, hence 3;5.
  const Placement where{4, 2, 3, 1};
  EXPECT_EQ(symbols_sequence(image, Protocol::symbols_truecolor, where),
            "\x1b[3;5H\x1b[38;2;0;0;255;48;2;255;0;0m\xe2\x96\x80\x1b[48;2;255;255;255m "
            "\x1b[48;2;0;0;0m \x1b[0m");
  // Cube indices: blue 16+5=21, red 16+180=196, white 16+180+30+5=231.
  EXPECT_EQ(symbols_sequence(image, Protocol::symbols_256, where),
            "\x1b[3;5H\x1b[38;5;21;48;5;196m\xe2\x96\x80\x1b[48;5;231m \x1b[48;5;16m \x1b[0m");
  EXPECT_EQ(symbols_sequence(image, Protocol::symbols_basic, where),
            "\x1b[3;5H\x1b[34;41m\xe2\x96\x80\x1b[47m \x1b[40m \x1b[0m");
}

}  // namespace
}  // namespace protocols
