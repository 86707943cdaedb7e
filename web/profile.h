// An image's embedded ICC profile applied as the converter's image library applies it
// (vips_icc_transform to its own sRGB, web/srgb_profile.h, at 16 bits): Little CMS's
// transform from the profile to that sRGB, relative colorimetric, 8 or 16-bit grey or RGB
// in, 16-bit RGB out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace web {

class ProfileTransform {
 public:
  // The transform of `icc` (the profile's bytes) for grey or RGB samples of 8 or 16 bits;
  // none when the profile does not parse, or is not of that colour space.
  static std::optional<ProfileTransform> make(std::span<const std::uint8_t> icc, bool grey,
                                              bool sixteen);
  // One row of `pixels` pixels: samples packed as the transform was made for (1 or 3 a
  // pixel, 8 or 16 bits) into 16-bit RGB, 3 samples a pixel.
  void row(const void* samples, std::uint16_t* rgb, int pixels) const;

 private:
  struct Free {
    void operator()(void* transform) const;
  };
  explicit ProfileTransform(void* transform) : transform_(transform) {}
  std::unique_ptr<void, Free> transform_;
};

}  // namespace web
