// Resampling linear-light images with a Lanczos filter (three lobes), separable:
// columns first, then rows. When shrinking, the filter is stretched by the shrink factor so
// that it averages over every source pixel a target pixel covers.
#pragma once

#include "imaging/dither.h"
#include "imaging/fit.h"

namespace imaging {

// The image at width x height (each at least 1). Values may overshoot 0-1 a little near
// hard edges, as with any Lanczos filter.
[[nodiscard]] LinearImage resample(const LinearImage& image, int width, int height);

// Only `window` of the image resampled to width x height: the pixels outside it are
// never worked out (a cover fit of a long thin image is mostly cut off). `extent_x` and
// `extent_y` are how wide and high the source stands in its own pixels: its size, or a
// little less when its last column or row holds only part of a block of a coarse shrink.
[[nodiscard]] LinearImage resample(const LinearImage& image, int width, int height,
                                   const Window& window, double extent_x, double extent_y);

}  // namespace imaging
