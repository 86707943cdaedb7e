// The first, coarse step of shrinking a large image: the average of each block of
// kx x ky source pixels, in linear light, fed one source row at a time so that the
// source never has to be held whole. Blocks at the right and bottom edges that the
// image does not fill are averaged over the pixels they hold.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "imaging/dither.h"

namespace imaging {

class BoxShrinker {
 public:
  // Where each shrunk row goes as soon as it is done, R G B each, instead of the image.
  using RowSink = std::function<void(std::span<const float> rgb)>;

  // width x height source pixels; kx, ky at least 1.
  BoxShrinker(int width, int height, int kx, int ky);
  // The same, each shrunk row given to `sink` (take() then holds none).
  BoxShrinker(int width, int height, int kx, int ky, RowSink sink);
  // The next source row: width pixels, R G B each, linear light.
  void add_row(std::span<const float> rgb);
  // The same of a row of 8-bit RGBA (at least width pixels, 4 bytes each, not
  // premultiplied; a shorter one is ignored), each pixel made linear light times
  // coverage as linear_row_of_rgba8 makes it and added at once: the same sums, without a
  // row of floats written and read again.
  void add_rgba8_row(std::span<const std::uint8_t> rgba);
  // The shrunk image, ceil(width / kx) x ceil(height / ky), once every row is in.
  [[nodiscard]] LinearImage take();

 private:
  // Adds each block's pixels, pixel(x) giving the x-th's R G B, in order from the left.
  template <typename Pixel>
  void add_blocks(const Pixel& pixel);
  void set_shares();
  void finish_band();
  int width_, kx_, ky_;
  int rows_in_band_ = 0;
  std::vector<float> sums_;    // one band of shrunk pixels being added up
  std::vector<float> shares_;  // 1 / the width of each column of blocks
  LinearImage out_;
  RowSink sink_;
  std::vector<float> row_;  // the row for the sink
};

}  // namespace imaging
