// Where an image goes in the picture: the size it is resampled to and where that lands
// in the picture's 512 x 480 pixels, for each way of fitting.
#pragma once

namespace imaging {

// How an image is fitted into the picture's 512 x 480 pixels.
enum class Fit {
  contain,  // all of it, as large as fits, centred on black
  cover,    // as small as covers it all, centred, the overflow cut off
  stretch,  // to 512 x 480 exactly, whatever its aspect
};

struct FitPlan {
  int width = 0, height = 0;  // the resampled image, in pixels
  int left = 0, top = 0;      // the picture column and row its first pixel lands on;
                              // negative for cover: that much is cut off each side
  [[nodiscard]] bool untouched(int w, int h) const { return width == w && height == h; }
};

// Whether an image of w x h pixels (both at least 1) has a plan whose sizes are ints:
// cover stretches a thin image's long side as much as its short one, to the picture's
// size, so one over about 4.47 million times as wide as it is high (4.19 million as high
// as wide) would be resampled to more than 2^31 - 1 pixels a row.
[[nodiscard]] bool plannable(int w, int h, Fit fit);

// An image of w x h pixels (both at least 1, and plannable), fitted as `fit` says. An
// image of the picture's own size stays as it is.
[[nodiscard]] FitPlan plan_fit(int w, int h, Fit fit);

// The part of the resampled image that lands inside the picture.
struct Window {
  int left = 0, top = 0;  // in the resampled image's pixels
  int width = 0, height = 0;
};
[[nodiscard]] Window visible_window(const FitPlan& plan);

}  // namespace imaging
