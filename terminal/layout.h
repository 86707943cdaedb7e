// Where a frame goes on the terminal: centred and as large as fits, keeping its shape.
#pragma once

#include <optional>

#include "protocols/writer.h"
#include "terminal/pixel_size.h"

namespace terminal {

// The protocols' names, as the terminal session uses them.
using protocols::is_symbols;
using protocols::Placement;
using protocols::Protocol;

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

// A picture is never drawn more than this many times the frame's size each way, whatever
// size a terminal claims for its window or cells; symbols take at most a cell per pixel
// across and half a cell down.
inline constexpr int kMaxScale = 8;

// Fits a frame into the terminal keeping its shape: integer scale factors when the
// window allows, a smooth shrink when it is too small; centred. Pixel protocols other
// than kitty keep the bottom row free so that the terminal never scrolls. A pixel
// picture also stays within `limit` (the largest the terminal shows) and kMaxScale.
Layout compute_layout(int frame_width, int frame_height, const TerminalSize& size, PixelSize cell,
                      Protocol protocol, std::optional<PixelSize> limit = std::nullopt);

}  // namespace terminal
