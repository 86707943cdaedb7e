// Options by loader: JPEG's shrink factor, a scale for WebP, SVG and PDF; every loader
// sequential and failing on any warning.
#include "images/open_pixels.h"

#include <algorithm>
#include <span>

namespace images {

// Picks one of two routes by the loader's name: a "_source" loader pulls through a WatchedSource,
// any other decodes from a block of memory. Either way Opened keeps what is read from beside the
// image, because pixels are decoded only after this returns.
Opened open_pixels(const ImageSource& source, const std::string& loader, const LoadShrink& shrink) {
  Opened o;
  // The library reads the caller's bytes where they are; they outlive every image here.
  auto open = [&](auto... options) {
    if (loader.ends_with("_source")) {
      o.watch = std::make_unique<WatchedSource>(source);
      return Image(vips_image_new_from_source(o.watch->get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                              "fail_on", VIPS_FAIL_ON_WARNING, options...,
                                              nullptr));
    }
    // Kept in `o`, not in a local: vips does not copy the buffer, and moving the vector leaves its
    // bytes in place.
    if (source.fd >= 0) o.whole = whole_input(source);
    const std::span<const std::uint8_t> bytes = source.fd >= 0 ? o.whole : source.bytes;
    return Image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                            VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING,
                                            options..., nullptr));
  };
  if (loader.starts_with("jpegload") && shrink.jpeg_shrink > 1)
    o.image = open("shrink", shrink.jpeg_shrink);
  else if ((loader.starts_with("webpload") || loader.starts_with("svgload") ||
            loader.starts_with("pdfload")) &&
           shrink.scale != 1.0)
    o.image = open("scale", shrink.scale);
  else
    o.image = open();
  return o;
}

LoadShrink load_shrink(const std::string& loader, int sw, int sh, int tw, int th) {
  LoadShrink s;
  // The smaller ratio, so that neither side falls below its target: 4000x3000 for 500x500 gives
  // min(8, 6) = 6.
  const double ratio = std::min(static_cast<double>(sw) / tw, static_cast<double>(sh) / th);
  if (loader.starts_with("jpegload")) {
    // Largest factor first; ratio 6 allows f <= 3, so 2, and a ratio below 4 leaves 1.
    for (int f : {8, 4, 2})
      if (f <= ratio / 2) {
        s.jpeg_shrink = f;
        break;
      }
  } else if (loader.starts_with("webpload") && ratio > 2) {
    s.scale = 2 / ratio;
  } else if (loader.starts_with("svgload") || loader.starts_with("pdfload")) {
    // A ratio below 1 gives a scale above 1: the drawing is enlarged.
    s.scale = 1 / ratio;
  }
  return s;
}

}  // namespace images
