// The sRGB profile the converter's image library converts embedded profiles to (ICC bytes).
#pragma once

#include <cstdint>
#include <span>

namespace web {

[[nodiscard]] std::span<const std::uint8_t> srgb_profile();

}  // namespace web
