// What the Windows shell's handler and viewer draw, in the pixels Windows takes: a picture
// fitted as Explorer's thumbnail, and a picture placed in a window's client area. Pure
// (no Windows header, no I/O), so its cases are checked on any machine.
// Pixels are 32 bits, top row first, each the bytes B, G, R, 255: what a top-down 32-bit
// DIB section holds (BI_RGB), alpha opaque.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "picture/frame.h"
#include "picture/scale.h"

namespace draw {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;  // 4 bytes a pixel, row-major, top row first
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(Size, Size) = default;
};

// The size of a thumbnail within `size` x `size` pixels: the picture's aspect kept, never
// enlarged, as the Linux thumbnailer (zirn-convert --thumbnail) makes it.
[[nodiscard]] Size thumbnail_size(int size);

// The thumbnail of a file's bytes at `size`: the whole picture, averaged where it shrinks,
// as the Linux thumbnailer draws it. Refused, with the reason, unless the bytes are
// exactly a picture's (92,160) and begin like no other image format
// (picture::is_other_image: PNG, Softimage...): such a file named .pic is left to the
// handler of its own format.
[[nodiscard]] base::Result<Pixels, base::Reason> thumbnail(std::span<const std::uint8_t> bytes,
                                                           int size);

// Where a picture goes in a client area of width x height: centred, at the largest whole
// number scale that fits (`factor`), or, when not even scale 1 fits, shrunk to fit with
// its aspect kept (`factor` 0). Empty when the area is.
struct Placement {
  int x = 0, y = 0;
  int width = 0, height = 0;
  int factor = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};
[[nodiscard]] Placement place(Size area);

// The client area of `area` with the frame placed in it on black: each pixel repeated at a
// whole-number scale (nearest neighbour, the eight colours exact), averaged only when the
// area is smaller than the picture.
[[nodiscard]] Pixels view(const picture::Frame& frame, Size area);

// The pixels of a scaled image, converted.
[[nodiscard]] Pixels pixels_of(const picture::ScaledImage& image);

}  // namespace draw
