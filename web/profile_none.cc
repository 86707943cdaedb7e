// The npm module's stand-in for web/profile.cc: no colour transform, so that the module
// stays small enough for bundlers' size hints (webpack warns past 244 KiB; Little CMS
// would take the module to 418 KB). A PNG with a profile is left to another decoder
// (encodeImage gives null); the page, one file, has the real transform.
#include "web/profile.h"

namespace web {

void ProfileTransform::Free::operator()(void* /*transform*/) const {}

std::optional<ProfileTransform> ProfileTransform::make(std::span<const std::uint8_t> /*icc*/,
                                                       bool /*grey*/, bool /*sixteen*/) {
  return std::nullopt;
}

void ProfileTransform::row(const void* /*samples*/, std::uint16_t* /*rgb*/, int /*pixels*/) const {}

}  // namespace web
