// Pictures on their way to the terminal: the frame scaled to the size it is shown at,
// either still as colour numbers (exact) or as RGB (when it had to shrink smoothly).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/frame.h"

namespace platform {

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

// PNG encodings. Indexed images use a 4-bit palette of the eight colours.
std::string encode_png(const ScaledImage& image);
// The frame at an integer scale factor, without scaling it first.
std::string encode_png(const Frame& frame, int factor);

std::string base64_encode(std::string_view bytes);

}  // namespace platform
