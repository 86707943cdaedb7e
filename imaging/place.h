// The last steps of fitting an image into a picture: the coarsely shrunk, upright image
// resampled to the planned size (only the part that shows) and put in its place on black.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/dither.h"
#include "imaging/fit.h"

namespace imaging {

// The factor of the coarse box shrink for a source side of `source` pixels whose target
// is `target` pixels: at least twice the target stays for the resampler to finish.
[[nodiscard]] constexpr int coarse_factor(int source, int target) {
  const int k = target > 0 ? source / target / 2 : 1;
  return k > 1 ? k : 1;
}

// `shrunk` (upright) stands for extent_x x extent_y pixels of the image planned by `plan`:
// its size, or a little more when the coarse shrink's last column or row held only part of
// a block. The 512 x 480 picture of it in linear light, black where it does not reach.
[[nodiscard]] LinearImage fitted_picture(const LinearImage& shrunk, double extent_x,
                                         double extent_y, const FitPlan& plan);

// An image of width x height 8-bit RGBA pixels (4 bytes a pixel, unpremultiplied, top row
// first; both sides at least 1 and `rgba` that long) fitted as `fit` says, upright as it
// is: the same light the converter gets from a PNG of those pixels.
[[nodiscard]] LinearImage fit_rgba8(std::span<const std::uint8_t> rgba, int width, int height,
                                    Fit fit);

}  // namespace imaging
