// Resampling linear-light images with a Lanczos filter (three lobes), separable:
// columns first, then rows. When shrinking, the filter is stretched by the shrink factor so
// that it averages over every source pixel a target pixel covers.
#pragma once

#include <memory>
#include <span>

#include "imaging/dither.h"
#include "imaging/fit.h"

namespace imaging {

// The image at width x height (each at least 1). Values may overshoot 0-1 a little near
// hard edges, as with any Lanczos filter.
[[nodiscard]] LinearImage resample(const LinearImage& image, int width, int height);

// Only `window` of the image resampled to width x height: the pixels outside it are
// never worked out, nor the source columns it does not reach (a cover fit of a long thin
// image is mostly cut off). `extent_x` and
// `extent_y` are how wide and high the source stands in its own pixels: its size, or a
// little less when its last column or row holds only part of a block of a coarse shrink.
[[nodiscard]] LinearImage resample(const LinearImage& image, int width, int height,
                                   const Window& window, double extent_x, double extent_y);

// The same resampling fed one source row at a time, top first, so that the source is
// never held whole: only the few target rows that the rows so far reach are, each
// finished (the row pass done on it) as soon as its last source row is in. The result
// is resample()'s to the last bit: each target value adds the same products in the same
// order.
class RowResampler {
 public:
  // A source of source_width x source_height pixels standing extent_x x extent_y, to
  // full_width x full_height, of which only `window` is wanted.
  RowResampler(int source_width, int source_height, int full_width, int full_height,
               const Window& window, double extent_x, double extent_y);
  ~RowResampler();
  RowResampler(const RowResampler&) = delete;
  RowResampler& operator=(const RowResampler&) = delete;
  // The next source row: source_width pixels, R G B each.
  void add_row(std::span<const float> rgb);
  // The window, once every source row is in.
  [[nodiscard]] LinearImage take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace imaging
