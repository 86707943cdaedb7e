// A size in a terminal's physical pixels: a window's, a cell's, a picture's.
#pragma once

namespace terminal {

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(PixelSize, PixelSize) = default;
};

}  // namespace terminal
