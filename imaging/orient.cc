// Each upright pixel taken from the source pixel the orientation maps it to.
#include "imaging/orient.h"

namespace imaging {

LinearImage upright(LinearImage image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const int w = image.width, h = image.height;
  LinearImage out;
  out.width = swaps_axes(orientation) ? h : w;
  out.height = swaps_axes(orientation) ? w : h;
  out.rgb.resize(image.rgb.size());
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;  // mirrored left to right
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;  // turned half round
        case 4:
          sy = h - 1 - y;
          break;  // mirrored top to bottom
        case 5:
          sx = y;
          sy = x;
          break;  // mirrored on the main diagonal
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;  // to be turned a quarter clockwise
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;  // mirrored on the other diagonal
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;  // to be turned a quarter anticlockwise
        default:
          break;
      }
      const std::size_t from = (static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
                                static_cast<std::size_t>(sx)) *
                               3;
      const std::size_t to = (static_cast<std::size_t>(y) * static_cast<std::size_t>(out.width) +
                              static_cast<std::size_t>(x)) *
                             3;
      for (std::size_t c = 0; c < 3; ++c) out.rgb[to + c] = image.rgb[from + c];
    }
  return out;
}

}  // namespace imaging
