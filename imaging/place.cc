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

// The picture: black, to be filled where the image shows.
LinearImage black_picture() {
  LinearImage fitted;
  fitted.width = picture::kWidth;
  fitted.height = picture::kHeight;
  fitted.rgb.assign(static_cast<std::size_t>(picture::kWidth) * picture::kHeight * 3, 0.0f);
  return fitted;
}

// Rows of the part of the sized image that shows put in their place in the picture:
// `shown` holds the rows from `first_row` of that part on.
void place(const LinearImage& shown, int first_row, const FitPlan& plan, LinearImage& fitted) {
  const int left = std::max(0, plan.left), top = std::max(0, plan.top) + first_row;
  for (int y = 0; y < shown.height; ++y)
    std::memcpy(
        fitted.rgb.data() +
            (static_cast<std::size_t>(top + y) * picture::kWidth + static_cast<std::size_t>(left)) *
                3,
        shown.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(shown.width) * 3,
        static_cast<std::size_t>(shown.width) * 3 * sizeof(float));
}

}  // namespace

bool is_resampled(int width, int height, double extent_x, double extent_y, const FitPlan& plan) {
  const Window window = visible_window(plan);
  return !(width == plan.width && height == plan.height && extent_x == width &&
           extent_y == height && window.width == plan.width && window.height == plan.height);
}

LinearImage placed_picture(const LinearImage& shown, const FitPlan& plan) {
  LinearImage fitted = black_picture();
  place(shown, 0, plan, fitted);
  return fitted;
}

LinearImage fitted_picture(const LinearImage& shrunk, double extent_x, double extent_y,
                           const FitPlan& plan) {
  return fitted_picture(shrunk, extent_x, extent_y, plan, 1,
                        [](int parts, const std::function<void(int)>& part) {
                          for (int i = 0; i < parts; ++i) part(i);
                        });
}

LinearImage fitted_picture(const LinearImage& shrunk, double extent_x, double extent_y,
                           const FitPlan& plan, int parts, const Share& share) {
  if (!is_resampled(shrunk.width, shrunk.height, extent_x, extent_y, plan))
    return placed_picture(shrunk, plan);
  const Window window = visible_window(plan);
  LinearImage fitted = black_picture();
  // Each band's rows land on rows of the picture no other band touches. The weights of a
  // target row or column depend on it alone, so a band is the rows of the whole.
  parts = std::clamp(parts, 1, std::max(1, window.height));
  share(parts, [&](int part) {
    const int first = window.height * part / parts, last = window.height * (part + 1) / parts;
    const Window band{window.left, window.top + first, window.width, last - first};
    place(resample(shrunk, plan.width, plan.height, band, extent_x, extent_y), first, plan, fitted);
  });
  return fitted;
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
  if (rgba.size() >= row_.size() / 3 * 4) {
    shrinker_.add_rgba8_row(rgba);
  } else {  // a short row: the pixels it has, the rest of the row as it was
    linear_row_of_rgba8(rgba, row_);
    shrinker_.add_row(row_);
  }
  ++rows_in_;
}

void RgbaFitter::add_row16(std::span<const std::uint16_t> rgba) {
  if (rows_in_ >= height_) return;
  linear_row_of_rgba16(rgba, row_);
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
