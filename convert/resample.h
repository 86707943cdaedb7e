// Resampling linear-light images with a Lanczos filter (three lobes), separable:
// columns first, then rows. When shrinking, the filter is stretched by the shrink factor so
// that it averages over every source pixel a target pixel covers.
#pragma once

#include "convert/dither.h"

namespace convert {

// The image at width x height (each at least 1). Values may overshoot 0-1 a little near
// hard edges, as with any Lanczos filter.
[[nodiscard]] LinearImage resample(const LinearImage& image, int width, int height);

}  // namespace convert
