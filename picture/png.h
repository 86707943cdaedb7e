// PNG encodings of frames. Indexed images use a 4-bit palette of the eight colours.
#pragma once

#include <optional>
#include <string>

#include "picture/frame.h"
#include "picture/scale.h"

namespace picture {

// nullopt when the image could not be encoded.
[[nodiscard]] std::optional<std::string> encode_png(const ScaledImage& image);
// The frame at an integer scale factor (1 or more), without scaling it first.
[[nodiscard]] std::optional<std::string> encode_png(const Frame& frame, int factor);

}  // namespace picture

namespace picture {

// The frame as a PNG of width x height: indexed and exact when that is an integer scale
// of the frame, RGB when it had to shrink smoothly.
[[nodiscard]] std::optional<std::string> encode_png_sized(const Frame& frame, int width,
                                                          int height);

}  // namespace picture
