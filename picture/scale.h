// A frame scaled to the size it is shown at, either still as colour numbers (exact) or as
// RGB (when it had to shrink smoothly).
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "picture/frame.h"

namespace picture {

// A frame scaled to its display size: still colour numbers (exact), or blended colours
// where it had to shrink smoothly. Row-major, top row first.
struct ScaledImage {
  struct Indexed {
    std::vector<std::uint8_t> colours;  // 0-7, one byte a pixel
  };
  struct Blended {
    std::vector<std::uint8_t> rgb;  // R G B, three bytes a pixel
  };
  int width = 0;
  int height = 0;
  std::variant<Indexed, Blended> pixels;

  [[nodiscard]] bool is_indexed() const { return std::holds_alternative<Indexed>(pixels); }
  // The colour numbers of an indexed image; the bytes of a blended one.
  [[nodiscard]] const std::vector<std::uint8_t>& colours() const {
    return std::get<Indexed>(pixels).colours;
  }
  [[nodiscard]] const std::vector<std::uint8_t>& rgb() const {
    return std::get<Blended>(pixels).rgb;
  }
  [[nodiscard]] Rgb pixel(int x, int y) const;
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
