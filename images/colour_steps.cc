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

// Band `band` of `image`, its coverage, as 16-bit coverage (65535 full): scaled by what
// full coverage is in the sample format and space the image has.
Image coverage_16(const Image& image, int band) {
  Image coverage = output_of(
      [&](VipsImage** out) { return vips_extract_band(image.get(), out, band, nullptr); });
  // 16-bit CIELAB (LABS) comes from the TIFF loader, which copies the file's extra samples,
  // unsigned, into the signed shorts of its colour: full coverage, 65535, reads as -1. The
  // bits are the file's: read as unsigned they are its coverage.
  const bool lab16 = image->Type == VIPS_INTERPRETATION_LABS && image->BandFmt == VIPS_FORMAT_SHORT;
  if (coverage && lab16)
    coverage = output_of([&](VipsImage** out) {
      return vips_copy(coverage.get(), out, "format", VIPS_FORMAT_USHORT, nullptr);
    });
  const double scale = lab16 ? 1.0 : 65535.0 / full_coverage(image.get());
  if (coverage)
    coverage = output_of(
        [&](VipsImage** out) { return vips_linear1(coverage.get(), out, scale, 0.0, nullptr); });
  if (coverage)
    coverage =
        output_of([&](VipsImage** out) { return vips_cast_ushort(coverage.get(), out, nullptr); });
  return coverage;
}

}  // namespace

Image in_srgb(Image image) {
  if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) == 0) return image;
  const auto transform = [](const Image& colour) {
    return output_of([&](VipsImage** out) {
      return vips_icc_transform(colour.get(), out, "srgb", "embedded", TRUE, "depth", 16, nullptr);
    });
  };
  if (!vips_image_hasalpha(image.get())) return transform(image);
  // The colour bands alone through the profile, the coverage beside them: libvips 8.14's
  // icc_transform carries an alpha band over as its value alone while it widens the colour
  // to 16 bits, so that 8-bit coverage would count out of 65535 after it (all but clear).
  // Kept apart, the coverage is scaled once, by what full coverage is in the format it was
  // decoded in, whatever the library's version does with bands it does not transform.
  const int colour_bands = image->Bands - 1;
  Image colour = output_of([&](VipsImage** out) {
    return vips_extract_band(image.get(), out, 0, "n", colour_bands, nullptr);
  });
  if (colour) colour = transform(colour);
  Image coverage = colour ? coverage_16(image, colour_bands) : nullptr;
  if (!coverage) return nullptr;
  return output_of(
      [&](VipsImage** out) { return vips_bandjoin2(colour.get(), coverage.get(), out, nullptr); });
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
  const Image coverage = coverage_16(image, colour_bands);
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
