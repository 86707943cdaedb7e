// An image that another program's libvips opened (whatever its loader: what a saver of
// ours is given) fitted into the picture's 512 x 480 pixels by the very steps the
// converter takes after its own loaders: EXIF orientation, the colour profile to sRGB,
// coverage over black, the coarse box shrink and the Lanczos resampling in linear light.
// For the libvips module (vips/), whose saver makes the converter's picture.
#pragma once

#include <vips/vips.h>

#include "convert/options.h"
#include "convert/result.h"
#include "imaging/dither.h"

namespace images {

// The picture's light of `image` (not taken: the caller keeps its reference), fitted as
// `fit` says; fails as damaged, with the library's error text, when its pixels do not
// compute. The same light as the converter's of a file of those pixels, read by a loader
// that does not shrink while it loads.
[[nodiscard]] convert::Result<imaging::LinearImage> fit_image(VipsImage* image, convert::Fit fit);

}  // namespace images
