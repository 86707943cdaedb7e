// Box averages, summed a band of ky source rows at a time.
#include "imaging/box_shrink.h"

#include <algorithm>
#include <utility>

#include "imaging/light.h"

namespace imaging {

// Averages blocks in two steps: each row adds its blocks' horizontal means to sums_, and
// finish_band divides by the rows counted and emits one output row. Both row feeders go through
// add_blocks, which closes a band by itself after ky rows. take() must come last, since only it
// closes a short final band.
BoxShrinker::BoxShrinker(int width, int height, int kx, int ky) : width_(width), kx_(kx), ky_(ky) {
  out_.width = (width + kx - 1) / kx;
  out_.height = (height + ky - 1) / ky;
  out_.rgb.reserve(static_cast<std::size_t>(out_.width) * static_cast<std::size_t>(out_.height) *
                   3);
  sums_.assign(static_cast<std::size_t>(out_.width) * 3, 0.0f);
  // Reads out_.width, so the size has to be set first.
  set_shares();
}

BoxShrinker::BoxShrinker(int width, int height, int kx, int ky, RowSink sink)
    : width_(width), kx_(kx), ky_(ky), sink_(std::move(sink)) {
  out_.width = (width + kx - 1) / kx;
  out_.height = (height + ky - 1) / ky;
  sums_.assign(static_cast<std::size_t>(out_.width) * 3, 0.0f);
  row_.resize(sums_.size());
  set_shares();
}

void BoxShrinker::set_shares() {
  shares_.resize(static_cast<std::size_t>(out_.width));
  for (int bx = 0; bx < out_.width; ++bx) {
    const int x0 = bx * kx_, x1 = std::min(width_, x0 + kx_);
    // Width 5 with kx 2 gives shares 1/2, 1/2 and 1, the last block holding one pixel.
    shares_[static_cast<std::size_t>(bx)] = 1.0f / static_cast<float>(x1 - x0);
  }
}

template <typename Pixel>
void BoxShrinker::add_blocks(const Pixel& pixel) {
  for (int bx = 0; bx < out_.width; ++bx) {
    const int x0 = bx * kx_, x1 = std::min(width_, x0 + kx_);
    float r = 0, g = 0, b = 0;
    for (int x = x0; x < x1; ++x) {
      const std::array<float, 3> p = pixel(static_cast<std::size_t>(x));
      r += p[0];
      g += p[1];
      b += p[2];
    }
    float* s = sums_.data() + static_cast<std::size_t>(bx) * 3;
    // Each block's sum is divided by the pixels it holds when the band is done; a column
    // block's own width is folded in here.
    const float share = shares_[static_cast<std::size_t>(bx)];
    s[0] += r * share;
    s[1] += g * share;
    s[2] += b * share;
  }
  if (++rows_in_band_ == ky_) finish_band();
}

void BoxShrinker::add_row(std::span<const float> rgb) {
  add_blocks([rgb](std::size_t x) {
    return std::array<float, 3>{rgb[x * 3], rgb[x * 3 + 1], rgb[x * 3 + 2]};
  });
}

void BoxShrinker::add_rgba8_row(std::span<const std::uint8_t> rgba) {
  const Rgba8Linear& t = rgba8_linear();
  // A rejected row is not counted in rows_in_band_, so the band waits for another.
  if (rgba.size() < static_cast<std::size_t>(width_) * 4) return;
  add_blocks([&t, rgba](std::size_t x) {
    const std::uint8_t* p = rgba.data() + x * 4;
    const float a = t.coverage[p[3]];
    return std::array<float, 3>{t.linear[p[0]] * a, t.linear[p[1]] * a, t.linear[p[2]] * a};
  });
}

void BoxShrinker::finish_band() {
  // Nothing is pending when the height is a multiple of ky; going on would divide by zero and emit
  // an extra row.
  if (rows_in_band_ == 0) return;
  const float share = 1.0f / static_cast<float>(rows_in_band_);
  if (sink_) {
    for (std::size_t i = 0; i < sums_.size(); ++i) row_[i] = sums_[i] * share;
    // row_ is overwritten by the next band, so the sink must copy whatever it keeps.
    sink_(row_);
  } else {
    for (float v : sums_) out_.rgb.push_back(v * share);
  }
  std::fill(sums_.begin(), sums_.end(), 0.0f);
  rows_in_band_ = 0;
}

LinearImage BoxShrinker::take() {
  finish_band();  // the last band, if the height is not a multiple of ky
  // Moves the pixels out, so call it once; with a sink the result has its size set but no pixels.
  return std::move(out_);
}

}  // namespace imaging
