// Turning an image upright as its EXIF orientation says (1-8: the values of the tag).
// Done on the small image after the coarse shrink, so that the source can be read top
// row first whatever its orientation.
#pragma once

#include "imaging/dither.h"

namespace imaging {

// Whether the orientation turns the image a quarter (5-8: width and height swap).
[[nodiscard]] constexpr bool swaps_axes(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

// The image upright. Values outside 2-8 leave it as it is.
[[nodiscard]] LinearImage upright(LinearImage image, int orientation);

}  // namespace imaging
