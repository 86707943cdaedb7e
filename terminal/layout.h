// Where a frame goes on the terminal: centred and as large as fits, keeping its shape.
#pragma once

#include <optional>

#include "terminal/writer.h"

namespace terminal {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(PixelSize, PixelSize) = default;
};

// The terminal's size: cells, and pixels when the terminal says.
struct TerminalSize {
  int columns = 80;
  int rows = 24;
  std::optional<PixelSize> pixels;  // the text area
};

// Where and how large a frame is drawn. Sizes in the writer's pixels (for symbols, a
// half cell each).
struct Layout {
  int width = 0;
  int height = 0;
  Placement where;
};

// Fits a frame into the terminal keeping its shape: integer scale factors when the
// window allows, a smooth shrink when it is too small; centred. Pixel protocols other
// than kitty keep the bottom row free so that the terminal never scrolls.
Layout compute_layout(int frame_width, int frame_height, const TerminalSize& size, PixelSize cell,
                      Protocol protocol);

}  // namespace terminal
