// The steps from what a loader decodes to what the rows are read as: its colour profile
// imported, then 16-bit sRGB and 16-bit coverage, unless it is plain 8-bit sRGB already.
#pragma once

#include <vips/vips.h>

#include "images/vips_library.h"

namespace images {

// The image as sRGB: its own profile imported when it has one, to 16-bit sRGB, and its
// coverage, when it has it, beside as 16-bit coverage.
[[nodiscard]] Image in_srgb(Image image);
// 16-bit sRGB in bands 0-2 and, when the image has it, 16-bit coverage in band 3.
[[nodiscard]] Image colour_and_coverage(const Image& image);
// 8-bit sRGB as it comes from the loader, grey or colour, with or without coverage:
// read as it is rather than widened to 16 bits by the library, for the same light.
// Anything else (other sample formats, spaces, extra bands) goes the 16-bit way.
[[nodiscard]] bool is_plain_8bit(const VipsImage* image);

}  // namespace images
