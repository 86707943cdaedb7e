// Fitting a frame into the terminal.
#include "terminal/layout.h"

#include <gtest/gtest.h>

namespace terminal {
namespace {

// The same 640 x 480 frame goes through each case, so only the terminal, the cell and the protocol
// decide the result. The cases take the whole-number scale, the smooth shrink and the symbol path.
TEST(Layout, FitsCentredIntegerWhenItCanSmoothWhenSmall) {
  struct Case {
    const char* name;
    // compute_layout works out the area from cells times cell size and does not read the optional
    // pixels here.
    TerminalSize size;
    PixelSize cell;
    Protocol protocol;
    // Width and height count half cells down for symbols; column and row count whole cells from 0.
    int width, height, column, row;
  };
  // In the third case 23 usable rows of 20 give 460 pixels, under 480, so the height limits: 460 *
  // 640 / 480 = 613 wide, and (800 - 613) / 2 / 10 = column 9.
  const Case cases[] = {
      {"sixel: 1600 x 980 usable (the last row kept free), scale 2",
       {160, 50, PixelSize{1600, 1000}},
       {10, 20},
       Protocol::sixel,
       1280,
       960,
       16,
       0},
      {"kitty may use the last row; 1000 x 600: scale 1, centred",
       {100, 30, PixelSize{1000, 600}},
       {10, 20},
       Protocol::kitty,
       640,
       480,
       18,
       3},
      {"sixel smaller than 640 x 480: shrunk keeping 4:3",
       {80, 24, PixelSize{800, 480}},
       {10, 20},
       Protocol::sixel,
       613,
       460,
       9,
       0},
      {"kitty in 800 x 480 with the last row: scale 1",
       {80, 24, PixelSize{800, 480}},
       {10, 20},
       Protocol::kitty,
       640,
       480,
       8,
       0},
      {"symbols: a cell two pixels high, 80 x 24 cells",
       {80, 24, std::nullopt},
       {10, 20},
       Protocol::symbols_256,
       64,
       48,
       8,
       0},
      {"symbols: 65535 x 65535 cells claimed: the frame's own pixels, centred",
       {65535, 65535, std::nullopt},
       {10, 20},
       Protocol::symbols_truecolor,
       640,
       480,
       32447,
       32647},
      {"symbols: 65535 x 65535 square cells: 480 half cells down, 4:3",
       {65535, 65535, std::nullopt},
       {1, 1},
       Protocol::symbols_basic,
       320,
       480,
       32607,
       32647},
      {"symbols: 200 x 50 cells",
       {200, 50, std::nullopt},
       {10, 20},
       Protocol::symbols_truecolor,
       133,
       100,
       33,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout l = compute_layout(640, 480, c.size, c.cell, c.protocol);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.where.column, c.column);
    EXPECT_EQ(l.where.row, c.row);
    // The rows taken include the sixel offset: in the first case (10 + 960 + 19) / 20 = 49.
    EXPECT_LE(l.where.row + l.where.rows, c.size.rows);
    EXPECT_LE(l.where.column + l.where.columns, c.size.columns);
  }
}

}  // namespace
}  // namespace terminal
