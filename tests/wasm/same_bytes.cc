// The pure libraries' work on fixed inputs, as one line of checksums: built natively and
// for WebAssembly (scripts/check-wasm), both must print the same line. A picture decoded
// and encoded again, scaled both ways, drawn as sixel, and a gradient photograph resampled
// and reduced to the eight colours by each way of dithering.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "imaging/dither.h"
#include "imaging/fit.h"
#include "imaging/resample.h"
#include "picture/format.h"
#include "picture/scale.h"
#include "protocols/sixel.h"

namespace {

// FNV-1a over bytes, 64 bits.
std::uint64_t fnv(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h;
}

}  // namespace

int main() {
  std::vector<std::uint8_t> raw(picture::kPictureBytes);
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<std::uint8_t>(i * 7 + i / 64 + 3);
  const picture::Frame frame = picture::decode_picture(raw);
  std::printf("%016llx", static_cast<unsigned long long>(fnv(picture::encode_picture(frame))));
  for (const picture::Shrink how : {picture::Shrink::averaged, picture::Shrink::exact_colours}) {
    const picture::ScaledImage small = picture::scale_frame(frame, 200, 150, how);
    std::printf(" %016llx", static_cast<unsigned long long>(
                                fnv(small.is_indexed() ? small.colours() : small.rgb())));
  }
  const std::string sixel = protocols::sixel_sequence(frame, 2, 3);
  std::printf(" %016llx", static_cast<unsigned long long>(fnv(std::span(
                              reinterpret_cast<const std::uint8_t*>(sixel.data()), sixel.size()))));
  imaging::LinearImage photo{300, 200, {}};
  for (int y = 0; y < photo.height; ++y)
    for (int x = 0; x < photo.width; ++x) {
      photo.rgb.push_back(static_cast<float>(x) / static_cast<float>(photo.width));
      photo.rgb.push_back(static_cast<float>(y) / static_cast<float>(photo.height));
      photo.rgb.push_back(static_cast<float>((x + y) % 97) / 97.0f);
    }
  const imaging::FitPlan plan = imaging::plan_fit(photo.width, photo.height, imaging::Fit::contain);
  const imaging::LinearImage sized = imaging::resample(photo, plan.width, plan.height);
  imaging::LinearImage placed{picture::kWidth, picture::kHeight, {}};
  placed.rgb.assign(static_cast<std::size_t>(picture::kWidth) * picture::kHeight * 3, 0.0f);
  for (int y = 0; y < sized.height; ++y)
    for (int x = 0; x < sized.width * 3; ++x)
      placed.rgb[static_cast<std::size_t>((y + plan.top) * picture::kWidth + plan.left) * 3 +
                 static_cast<std::size_t>(x)] =
          sized.rgb[static_cast<std::size_t>(y * sized.width * 3 + x)];
  for (const imaging::Dither how :
       {imaging::Dither::diffusion, imaging::Dither::ordered, imaging::Dither::none})
    std::printf(" %016llx",
                static_cast<unsigned long long>(fnv(imaging::reduce_colours(placed, how).pixels)));
  std::printf("\n");
  return 0;
}
