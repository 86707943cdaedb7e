// PNG encodings of frames. Indexed images use a 4-bit palette of the eight colours.
#pragma once

#include <string>

#include "base/result.h"
#include "picture/frame.h"
#include "picture/scale.h"

namespace picture {

// A PNG file's bytes, or why it could not be made (libdeflate's want of memory, an image
// of no pixels).
using Png = base::Result<std::string, base::Reason>;

// How a PNG is made. `level` is libdeflate's, 1 (fastest) to 12 (smallest); one outside
// that range is taken as the nearest end. A file keeps kFileLevel. A terminal gets
// kTerminalLevel: on the benchmarks' mix (bench/png_levels.cc) level 3 makes a picture
// shown twice its size 20% faster than 6 for 0.9% more bytes, the least time over a
// 10 Mbit/s link; at 1x it is within 0.2% of the fewest bytes, 20% faster. Level 1 is
// faster still but 17% larger at 2x.
inline constexpr int kFileLevel = 6;
inline constexpr int kTerminalLevel = 3;
struct PngOptions {
  int level = kFileLevel;
};

[[nodiscard]] Png encode_png(const ScaledImage& image, PngOptions options = {});
// The frame at an integer scale factor (1 or more), without scaling it first.
[[nodiscard]] Png encode_png(const Frame& frame, int factor, PngOptions options = {});

}  // namespace picture

namespace picture {

// The frame as a PNG of width x height: indexed and exact when that is an integer scale
// of the frame, RGB when it had to shrink smoothly.
[[nodiscard]] Png encode_png_sized(const Frame& frame, int width, int height,
                                   PngOptions options = {});

}  // namespace picture
