// The budget's estimates are per loader, from the header's fields; a drawing too large
// for the library is measured at smaller scales.
#include "images/header_probe.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "images/input_bytes.h"
#include "images/loader_choice.h"
#include "images/open_pixels.h"
#include "images/vips_library.h"
#include "images/why_failed.h"
#include "imaging/orient.h"
#include "picture/signature.h"

namespace images {
namespace {

// The memory the loader itself takes to decode an image whose header is `image`, in
// bytes, where it must hold the whole image (or all of its coefficients) at once; 0 where
// it streams rows or draws at the size asked. Worked out from the header alone, before
// any pixel is decoded; the factors are what this library's loaders were measured to
// take, rounded up.
std::uint64_t whole_decode_bytes(const std::string& loader, VipsImage* image) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(image->Xsize) * static_cast<std::uint64_t>(image->Ysize);
  const auto bands = static_cast<std::uint64_t>(image->Bands);
  const auto sample = static_cast<std::uint64_t>(vips_format_sizeof(image->BandFmt));
  auto number = [image](const char* field) {
    int value = 0;
    return vips_image_get_typeof(image, field) != 0 && vips_image_get_int(image, field, &value) == 0
               ? value
               : 0;
  };
  auto is = [&loader](const char* prefix) { return loader.starts_with(prefix); };
  if (is("jpegload")) {
    if (number("jpeg-multiscan") == 0) return 0;  // baseline: decoded row by row
    // Progressive: every DCT coefficient (2 bytes a sample) is kept until the last scan;
    // colour at a quarter of the samples when the chroma is subsampled 4:2:0.
    const char* subsampling = nullptr;
    const bool quarter = vips_image_get_typeof(image, "jpeg-chroma-subsample") != 0 &&
                         vips_image_get_string(image, "jpeg-chroma-subsample", &subsampling) == 0 &&
                         std::string_view(subsampling) == "4:2:0";
    return pixels * 2 * (quarter ? 4 + (bands - 1) : 4 * bands) / 4;
  }
  if (is("pngload")) return number("interlaced") != 0 ? pixels * bands * sample : 0;
  if (is("webpload")) return number("n-pages") > 1 ? pixels * 8 : 0;  // an animation's canvas
  if (is("gifload")) return pixels * 5;  // the frame, and the decoder's own copy of it
  if (is("heifload") || is("jxlload"))
    return pixels * (2 * bands * sample + 2);  // planes, then
                                               // the image
  if (is("tiffload") || is("ppmload") || is("radload") || is("svgload") || is("pdfload")) return 0;
  if (is("magickload")) return pixels * (8 + bands * sample);  // its own 16-bit pixels, then ours
  if (is("openexrload") || is("jp2kload")) return pixels * bands * (4 + sample);
  return pixels * bands * sample;  // any other: as if decoded whole
}

std::string size_text(std::uint64_t w, std::uint64_t h) {
  return std::to_string(w) + " × " + std::to_string(h);
}

// A drawing (SVG, PDF) whose size the library cannot hold as an image's (over 10,000,000
// pixels a side) keeps 1 for that side, with a warning. Such a side is drawn at smaller
// scales too, until it is more than 1 there (or the drawing no longer draws), and the
// size it has there tells the size it claims: refused when that is larger than the size
// read. Only a side of 1 is measured so, and only where it is more than 1: a side that
// is 1 at a scale tells nothing (it may have rounded up from nothing), and the other
// side, thin or not, does not stop the search.
std::optional<Failure> unrepresentable(const ImageSource& source, const std::string& loader,
                                       const VipsImage* at_full) {
  if (!loader.starts_with("svgload") && !loader.starts_with("pdfload")) return std::nullopt;
  bool measure_w = at_full->Xsize == 1, measure_h = at_full->Ysize == 1;
  if (!measure_w && !measure_h) return std::nullopt;
  double w = at_full->Xsize, h = at_full->Ysize;
  for (double scale = 1.0 / 16; scale >= 1.0 / 65536 && (measure_w || measure_h); scale /= 16) {
    const Opened small = open_pixels(source, loader, LoadShrink{1, scale});
    if (!small.image) break;
    if (measure_w && small.image->Xsize > 1) {
      w = small.image->Xsize / scale;
      measure_w = false;
    }
    if (measure_h && small.image->Ysize > 1) {
      h = small.image->Ysize / scale;
      measure_h = false;
    }
  }
  (void)take_error();
  const bool wide = w > at_full->Xsize + 16, tall = h > at_full->Ysize + 16;
  if (!wide && !tall) return std::nullopt;
  return Failure{Problem::too_large,
                 size_text(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h))};
}

}  // namespace

Result<ImageHeader> header_of(const ImageSource& source) {
  const std::string loader = find_loader(source);
  if (loader.empty()) return unclaimed(source);
  const Opened opened = open_pixels(source, loader, LoadShrink{});
  if (!opened.image) {
    const Failure why = decode_failure(opened, source, loader);
    // ImageMagick's guess takes formats without a signature (TGA, for one) for many
    // bytes that are none: without a signature, its claim counts only when it reads.
    if (loader.starts_with("magick") && !picture::could_be_image(first_bytes(source)))
      return Failure{Problem::not_image, ""};
    return why;
  }
  if (std::optional<Failure> too_large = unrepresentable(source, loader, opened.image.get()))
    return *too_large;
  ImageHeader h;
  h.loader = loader;
  h.orientation = std::clamp(vips_image_get_orientation(opened.image.get()), 1, 8);
  h.width = opened.image->Xsize;
  h.height = opened.image->Ysize;
  // A tenth more for what the measurements vary by (the decoders' own tables, the
  // library's buffers).
  h.decode_bytes = whole_decode_bytes(loader, opened.image.get()) / 10 * 11;
  if (imaging::swaps_axes(h.orientation)) std::swap(h.width, h.height);
  return h;
}

Result<ImageHeader> read_header(const ImageSource& source) {
  return alone_on_failure([&] { return header_of(source); });
}

}  // namespace images
