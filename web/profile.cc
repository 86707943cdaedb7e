// Little CMS's transform of an embedded profile to the converter's sRGB (web/profile.h), as
// libvips 8.14's icc_transform makes it: relative colorimetric intent, no cache of the last
// colour, no black point compensation.
#include "web/profile.h"

#include <lcms2.h>

#include "web/srgb_profile.h"

namespace web {
namespace {

struct ProfileClose {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

}  // namespace

void ProfileTransform::Free::operator()(void* transform) const { cmsDeleteTransform(transform); }

std::optional<ProfileTransform> ProfileTransform::make(std::span<const std::uint8_t> icc, bool grey,
                                                       bool sixteen) {
  const Profile in(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  const std::span<const std::uint8_t> srgb = srgb_profile();
  const Profile out(cmsOpenProfileFromMem(srgb.data(), static_cast<cmsUInt32Number>(srgb.size())));
  if (!in || !out) return std::nullopt;
  if (cmsGetColorSpace(in.get()) != (grey ? cmsSigGrayData : cmsSigRgbData)) return std::nullopt;
  const cmsUInt32Number format =
      grey ? (sixteen ? TYPE_GRAY_16 : TYPE_GRAY_8) : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
  void* transform = cmsCreateTransform(in.get(), format, out.get(), TYPE_RGB_16,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (transform == nullptr) return std::nullopt;
  return ProfileTransform(transform);
}

void ProfileTransform::row(const void* samples, std::uint16_t* rgb, int pixels) const {
  cmsDoTransform(transform_.get(), samples, rgb, static_cast<cmsUInt32Number>(pixels));
}

}  // namespace web
