// Each step one of the library's own operations, so that the light is the library's.
#include "images/colour_steps.h"

namespace images {
namespace {

// The alpha value of full coverage, by the library's conventions for each sample format.
double full_coverage(const VipsImage* image) {
  switch (image->BandFmt) {
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
      return 65535.0;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
      return image->Type == VIPS_INTERPRETATION_scRGB ? 1.0 : 255.0;
    default:
      return 255.0;
  }
}

}  // namespace

Image in_srgb(Image image) {
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) == 0) return image;
  return output_of([&](VipsImage** out) {
    return vips_icc_transform(image.get(), out, "srgb", "embedded", TRUE, "depth", 16, nullptr);
  });
}

Image colour_and_coverage(const Image& image) {
  const bool alpha = vips_image_hasalpha(image.get());
  const int colour_bands = alpha ? image->Bands - 1 : image->Bands;
  Image colour = output_of([&](VipsImage** out) {
    return vips_extract_band(image.get(), out, 0, "n", colour_bands, nullptr);
  });
  if (colour)
    colour = output_of([&](VipsImage** out) {
      return vips_colourspace(colour.get(), out, VIPS_INTERPRETATION_RGB16, nullptr);
    });
  if (colour && colour->Bands > 3)
    colour = output_of(
        [&](VipsImage** out) { return vips_extract_band(colour.get(), out, 0, "n", 3, nullptr); });
  if (colour)
    colour =
        output_of([&](VipsImage** out) { return vips_cast_ushort(colour.get(), out, nullptr); });
  if (!colour || !alpha) return colour;
  const double scale = 65535.0 / full_coverage(image.get());
  Image coverage = output_of(
      [&](VipsImage** out) { return vips_extract_band(image.get(), out, colour_bands, nullptr); });
  if (coverage)
    coverage = output_of(
        [&](VipsImage** out) { return vips_linear1(coverage.get(), out, scale, 0.0, nullptr); });
  if (coverage)
    coverage =
        output_of([&](VipsImage** out) { return vips_cast_ushort(coverage.get(), out, nullptr); });
  if (!coverage) return nullptr;
  return output_of(
      [&](VipsImage** out) { return vips_bandjoin2(colour.get(), coverage.get(), out, nullptr); });
}

bool is_plain_8bit(const VipsImage* image) {
  if (image->BandFmt != VIPS_FORMAT_UCHAR || image->Coding != VIPS_CODING_NONE) return false;
  if (image->Type == VIPS_INTERPRETATION_sRGB) return image->Bands == 3 || image->Bands == 4;
  if (image->Type == VIPS_INTERPRETATION_B_W) return image->Bands == 1 || image->Bands == 2;
  return false;
}

}  // namespace images
