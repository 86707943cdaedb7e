// A frame scaled to the size it is shown at, either still as colour numbers (exact) or as
// RGB (when it had to shrink smoothly).
#pragma once

#include <cstdint>
#include <vector>

#include "picture/frame.h"

namespace picture {

// A frame scaled to its display size. Either `indexed` (colour numbers 0-7, one byte a
// pixel) or `rgb` (three bytes a pixel, R G B) is filled, row-major, top row first.
struct ScaledImage {
  int width = 0;
  int height = 0;
  bool is_indexed = true;
  std::vector<std::uint8_t> indexed;
  std::vector<std::uint8_t> rgb;

  Rgb pixel(int x, int y) const;
};

// Integer scale factors repeat pixels. When the target is smaller than the frame the
// picture is averaged over each target pixel's area (RGB), unless exact_colours asks for
// the colour at the area's centre instead (for outputs limited to the eight colours).
ScaledImage scale_frame(const Frame& frame, int width, int height, bool exact_colours);

// The integer scale factor that takes the frame to width x height, or 0 when none does.
int integer_factor(const Frame& frame, int width, int height);

}  // namespace picture
