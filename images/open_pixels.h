// An image's pixels opened by its loader, shrunk on load where the loader can, read
// only as they are asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "images/image_in.h"
#include "images/input_bytes.h"
#include "images/vips_library.h"

namespace images {

// Options the loader takes to shrink while it loads.
struct LoadShrink {
  int jpeg_shrink = 1;  // 1, 2, 4 or 8
  double scale = 1.0;   // for WebP (at most 1), SVG and PDF (any)
};

// An image's pixels opened, read only as they are asked for, top row first, failing on
// any decode warning; with what it reads from (the image holds the source, and the
// watch outlives both).
struct Opened {
  std::unique_ptr<WatchedSource> watch;
  std::vector<std::uint8_t> whole;  // for a loader that reads from memory: the input
  Image image;
  [[nodiscard]] bool reached_end() const { return watch && watch->reached_end(); }
};

[[nodiscard]] Opened open_pixels(const ImageSource& source, const std::string& loader,
                                 const LoadShrink& shrink);

// How much the loader may shrink: the source in its own orientation (sw x sh) is to
// become at least (tw x th). JPEG and WebP keep twice the target, so that the last steps
// still average in linear light; SVG and PDF are drawn at the size they will have.
[[nodiscard]] LoadShrink load_shrink(const std::string& loader, int sw, int sh, int tw, int th);

}  // namespace images
