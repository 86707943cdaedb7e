// Pictures to indexed images and 512 x 480 images to pictures, by the project's own
// picture format and image maths.
#include "gimp/picture_image.h"

#include <algorithm>
#include <cstddef>

#include "imaging/dither.h"
#include "imaging/fit.h"
#include "imaging/light.h"
#include "imaging/place.h"
#include "picture/format.h"
#include "picture/frame.h"
#include "picture/signature.h"

namespace gimp {
namespace {

constexpr std::size_t kPixels =
    static_cast<std::size_t>(picture::kWidth) * static_cast<std::size_t>(picture::kHeight);

// The picture of an image already in linear light, reduced as zirn-convert --dither none
// reduces it: fitted first (a 512 x 480 image stays as it is), then the nearest colour.
std::vector<std::uint8_t> reduced(const imaging::LinearImage& light) {
  const imaging::FitPlan plan = imaging::plan_fit(light.width, light.height, imaging::Fit::contain);
  const imaging::LinearImage fitted =
      imaging::fitted_picture(light, light.width, light.height, plan);
  return picture::encode_picture(imaging::reduce_colours(fitted, imaging::Dither::none));
}

}  // namespace

std::array<std::uint8_t, 24> palette() {
  std::array<std::uint8_t, 24> colours{};
  for (std::size_t n = 0; n < picture::kColourCount; ++n) {
    const picture::Rgb c = picture::colour_rgb(static_cast<std::uint8_t>(n));
    colours[3 * n] = c.r;
    colours[3 * n + 1] = c.g;
    colours[3 * n + 2] = c.b;
  }
  return colours;
}

std::vector<std::uint8_t> colour_numbers(std::span<const std::uint8_t> bytes) {
  return picture::decode_picture(bytes).pixels;
}

bool is_other_image(std::span<const std::uint8_t> head) {
  return picture::is_other_image(head.first(std::min(head.size(), picture::kSignatureBytes)));
}

std::string size_refusal(int width, int height) {
  if (width == picture::kWidth && height == picture::kHeight) return {};
  return "a picture is 512 x 480 pixels and this image is " + std::to_string(width) + " x " +
         std::to_string(height) +
         ": scale or crop it to 512 x 480 first (Image > Canvas Size, Image > Scale Image), "
         "or make the picture with zirn-convert, which fits any image";
}

Result<std::vector<std::uint8_t>> picture_of_rgba8(std::span<const std::uint8_t> rgba8, int width,
                                                   int height) {
  if (std::string refusal = size_refusal(width, height); !refusal.empty())
    return base::Reason{refusal};
  if (rgba8.size() != kPixels * 4) return base::Reason{"the image's pixels are not all there"};
  // The web page's path, which gives what the converter makes of a PNG of these pixels.
  const imaging::LinearImage light =
      imaging::fit_rgba8(rgba8, width, height, imaging::Fit::contain);
  return picture::encode_picture(imaging::reduce_colours(light, imaging::Dither::none));
}

Result<std::vector<std::uint8_t>> picture_of_rgba16(std::span<const std::uint16_t> rgba16,
                                                    int width, int height) {
  if (std::string refusal = size_refusal(width, height); !refusal.empty())
    return base::Reason{refusal};
  if (rgba16.size() != kPixels * 4) return base::Reason{"the image's pixels are not all there"};
  // Linear light times coverage, as the converter reads a 16-bit image's samples.
  const std::span<const float> linear = imaging::srgb16_to_linear();
  imaging::LinearImage light{width, height, std::vector<float>(kPixels * 3)};
  for (std::size_t i = 0; i < kPixels; ++i) {
    const std::uint16_t* p = rgba16.data() + i * 4;
    const float a = static_cast<float>(p[3]) / 65535.0f;
    for (std::size_t c = 0; c < 3; ++c) light.rgb[i * 3 + c] = linear[p[c]] * a;
  }
  return reduced(light);
}

}  // namespace gimp
