// The last steps of fitting an image into a picture: the coarsely shrunk, upright image
// resampled to the planned size (only the part that shows) and put in its place on black.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "imaging/box_shrink.h"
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

// Whether an upright shrunk image of width x height standing extent_x x extent_y is
// resampled for `plan`; not when it is of the plan's size and shows whole.
[[nodiscard]] bool is_resampled(int width, int height, double extent_x, double extent_y,
                                const FitPlan& plan);

// The picture of `shown`, the part of an image resampled to plan's size that lands in it
// (visible_window(plan)), put in its place on black.
[[nodiscard]] LinearImage placed_picture(const LinearImage& shown, const FitPlan& plan);

// Runs part(0) .. part(parts - 1), in any order and on any threads, and returns when every
// one has: how a caller shares out work that the image maths itself does on one thread.
using Share = std::function<void(int parts, const std::function<void(int part)>& part)>;

// The same picture as above, its resampling done in `parts` bands of rows, each the
// `share` of a part: each band's rows are worked out exactly as they are in one piece.
[[nodiscard]] LinearImage fitted_picture(const LinearImage& shrunk, double extent_x,
                                         double extent_y, const FitPlan& plan, int parts,
                                         const Share& share);

// An image of width x height 8-bit RGBA pixels (4 bytes a pixel, unpremultiplied, as a
// browser's ImageData holds them) fitted as `fit` says, upright as it is, fed a row at a
// time so that the image need never be held whole: the same light the converter gets from
// a PNG of those pixels.
class RgbaFitter {
 public:
  // Both sides at least 1.
  RgbaFitter(int width, int height, Fit fit);
  // The next row, top first: width x 4 bytes.
  void add_row(std::span<const std::uint8_t> rgba);
  // The next row of 16-bit samples (a PNG's of 16 bits): width x 4 of them.
  void add_row16(std::span<const std::uint16_t> rgba);
  // Whether every row is in.
  [[nodiscard]] bool complete() const { return rows_in_ == height_; }
  // The picture's light, once every row is in.
  [[nodiscard]] LinearImage finish();

 private:
  int width_, height_;
  FitPlan plan_;
  int kx_, ky_;
  BoxShrinker shrinker_;
  std::vector<float> row_;  // one row of linear light, R G B a pixel
  int rows_in_ = 0;
};

// The whole image at once: height rows of width x 4 bytes in `rgba`.
[[nodiscard]] LinearImage fit_rgba8(std::span<const std::uint8_t> rgba, int width, int height,
                                    Fit fit);

}  // namespace imaging
