// Resampling what shows of an image and placing it in the picture.
#include "imaging/place.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "imaging/light.h"
#include "imaging/resample.h"
#include "picture/format.h"

namespace imaging {
namespace {

// The part of the sized image that shows, put in its place on black.
LinearImage placed(const LinearImage& shown, const FitPlan& plan) {
  using picture::kHeight;
  using picture::kWidth;
  LinearImage fitted;
  fitted.width = kWidth;
  fitted.height = kHeight;
  fitted.rgb.assign(static_cast<std::size_t>(kWidth) * kHeight * 3, 0.0f);
  const int left = std::max(0, plan.left), top = std::max(0, plan.top);
  for (int y = 0; y < shown.height; ++y)
    std::memcpy(
        fitted.rgb.data() +
            (static_cast<std::size_t>(top + y) * kWidth + static_cast<std::size_t>(left)) * 3,
        shown.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(shown.width) * 3,
        static_cast<std::size_t>(shown.width) * 3 * sizeof(float));
  return fitted;
}

}  // namespace

LinearImage fitted_picture(const LinearImage& shrunk, double extent_x, double extent_y,
                           const FitPlan& plan) {
  const Window window = visible_window(plan);
  if (shrunk.width == plan.width && shrunk.height == plan.height && extent_x == shrunk.width &&
      extent_y == shrunk.height && window.width == plan.width && window.height == plan.height)
    return placed(shrunk, plan);
  return placed(resample(shrunk, plan.width, plan.height, window, extent_x, extent_y), plan);
}

RgbaFitter::RgbaFitter(int width, int height, Fit fit)
    : width_(width),
      height_(height),
      plan_(plan_fit(width, height, fit)),
      kx_(plan_.untouched(width, height) ? 1 : coarse_factor(width, plan_.width)),
      ky_(plan_.untouched(width, height) ? 1 : coarse_factor(height, plan_.height)),
      shrinker_(width, height, kx_, ky_),
      row_(static_cast<std::size_t>(width) * 3) {}

void RgbaFitter::add_row(std::span<const std::uint8_t> rgba) {
  if (rows_in_ >= height_) return;
  linear_row_of_rgba8(rgba, row_);
  shrinker_.add_row(row_);
  ++rows_in_;
}

LinearImage RgbaFitter::finish() {
  return fitted_picture(shrinker_.take(), static_cast<double>(width_) / kx_,
                        static_cast<double>(height_) / ky_, plan_);
}

LinearImage fit_rgba8(std::span<const std::uint8_t> rgba, int width, int height, Fit fit) {
  RgbaFitter fitter(width, height, fit);
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    fitter.add_row(rgba.subspan(static_cast<std::size_t>(y) * row, row));
  return fitter.finish();
}

}  // namespace imaging
