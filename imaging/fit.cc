// Fitting sizes, worked out once for the whole image.
#include "imaging/fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "picture/format.h"

namespace imaging {

namespace {

// The scale of an image of w x h pixels fitted as `fit` says (stretch aside).
double scale_of(int w, int h, Fit fit) {
  const double sx = static_cast<double>(picture::kWidth) / w;
  const double sy = static_cast<double>(picture::kHeight) / h;
  return fit == Fit::cover ? std::max(sx, sy) : std::min(sx, sy);
}

}  // namespace

bool plannable(int w, int h, Fit fit) {
  if (fit == Fit::stretch) return true;
  const double scale = scale_of(w, h, fit);
  constexpr double kMost = std::numeric_limits<int>::max();
  return std::round(w * scale) <= kMost && std::round(h * scale) <= kMost;
}

FitPlan plan_fit(int w, int h, Fit fit) {
  using picture::kHeight;
  using picture::kWidth;
  FitPlan p;
  if (fit == Fit::stretch || (w == kWidth && h == kHeight)) {
    p.width = kWidth;
    p.height = kHeight;
    return p;
  }
  const double scale = scale_of(w, h, fit);
  // Rounded to whole pixels; an axis that would round past the picture is the picture's.
  // Held at the largest int where it would go past it (not plannable), never wrapped.
  constexpr double kMost = std::numeric_limits<int>::max();
  p.width = std::max(1, static_cast<int>(std::min(std::round(w * scale), kMost)));
  p.height = std::max(1, static_cast<int>(std::min(std::round(h * scale), kMost)));
  if (fit == Fit::contain) {
    p.width = std::min(p.width, kWidth);
    p.height = std::min(p.height, kHeight);
  } else {
    p.width = std::max(p.width, kWidth);
    p.height = std::max(p.height, kHeight);
  }
  // Centred: contain leaves black bands, cover's overflow is cut off evenly.
  p.left = (kWidth - p.width) / 2;
  p.top = (kHeight - p.height) / 2;
  return p;
}

Window visible_window(const FitPlan& plan) {
  Window w;
  w.left = std::max(0, -plan.left);
  w.top = std::max(0, -plan.top);
  w.width = std::min(plan.width - w.left, picture::kWidth - std::max(0, plan.left));
  w.height = std::min(plan.height - w.top, picture::kHeight - std::max(0, plan.top));
  return w;
}

}  // namespace imaging
