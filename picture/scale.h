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

// How a frame shrinks: averaged over each target pixel's area (RGB), or the colour at the
// area's centre (colour numbers, for outputs limited to the eight colours).
enum class Shrink { averaged, exact_colours };

// Integer scale factors repeat pixels; a target smaller than the frame shrinks as `shrink`
// says.
ScaledImage scale_frame(const Frame& frame, int width, int height, Shrink shrink);

// The integer scale factor that takes the frame to width x height, or 0 when none does.
int integer_factor(const Frame& frame, int width, int height);

}  // namespace picture
