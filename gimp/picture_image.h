// The picture format as GIMP's file plug-in sees it (gimp/file_zirn.cc), pure like the
// format itself: a picture file's bytes to the colour numbers of an indexed image and its
// palette of the eight colours, and a 512 x 480 image's pixels to the picture zirn-convert
// makes of them with --dither none (the nearest of the eight colours, worked out by the
// converter's own image maths in linear light).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace gimp {

template <typename T>
using Result = base::Result<T, base::Reason>;

// The indexed image's palette: colour number n at bytes 3n..3n+2, R G B.
[[nodiscard]] std::array<std::uint8_t, 24> palette();

// The 512 x 480 colour numbers (row-major, top row first) of a picture file's first bytes:
// bytes past 92,160 are ignored, missing ones count as zero, as zirn-convert reads them.
[[nodiscard]] std::vector<std::uint8_t> colour_numbers(std::span<const std::uint8_t> bytes);

// Whether the first bytes of a file begin as another image format's (a PNG, an SVG, a
// Softimage picture named .pic): such a file is handed to another loader or refused,
// never shown as a picture.
[[nodiscard]] bool is_other_image(std::span<const std::uint8_t> head);

// The refusal of an image of width x height that is not a picture's 512 x 480; empty for
// one that is.
[[nodiscard]] std::string size_refusal(int width, int height);

// The picture's 92,160 bytes of an image of width x height pixels, 4 samples a pixel
// (R G B in sRGB, then alpha, unpremultiplied): 8 bits each (`rgba8`, as zirn-convert reads
// an 8-bit PNG) or 16 bits each (`rgba16`, as it reads a 16-bit one). Clear pixels are
// black (the image over black). Refused unless it is 512 x 480 and the samples are all
// there.
[[nodiscard]] Result<std::vector<std::uint8_t>> picture_of_rgba8(
    std::span<const std::uint8_t> rgba8, int width, int height);
[[nodiscard]] Result<std::vector<std::uint8_t>> picture_of_rgba16(
    std::span<const std::uint16_t> rgba16, int width, int height);

}  // namespace gimp
