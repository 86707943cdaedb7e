// The first, coarse step of shrinking a large image: the average of each block of
// kx x ky source pixels, in linear light, fed one source row at a time so that the
// source never has to be held whole. Blocks at the right and bottom edges that the
// image does not fill are averaged over the pixels they hold.
#pragma once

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
  // The shrunk image, ceil(width / kx) x ceil(height / ky), once every row is in.
  [[nodiscard]] LinearImage take();

 private:
  void finish_band();
  int width_, kx_, ky_;
  int rows_in_band_ = 0;
  std::vector<float> sums_;  // one band of shrunk pixels being added up
  LinearImage out_;
  RowSink sink_;
  std::vector<float> row_;  // the row for the sink
};

}  // namespace imaging
