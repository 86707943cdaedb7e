// sRGB to linear light, by a table of every 16-bit value (256 KiB, made once).
#include "imaging/light.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace imaging {
namespace {

const std::vector<float>& linear_table() {
  static const std::vector<float> table = [] {
    std::vector<float> t(65536);
    for (std::size_t v = 0; v < t.size(); ++v) {
      const double e = static_cast<double>(v) / 65535.0;
      t[v] = static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
    }
    return t;
  }();
  return table;
}

}  // namespace

std::span<const float> srgb16_to_linear() { return linear_table(); }

void linear_row_of_rgba8(std::span<const std::uint8_t> rgba, std::span<float> rgb) {
  const std::vector<float>& linear = linear_table();
  const std::size_t pixels = std::min(rgba.size() / 4, rgb.size() / 3);
  for (std::size_t x = 0; x < pixels; ++x) {
    const std::uint8_t* p = rgba.data() + x * 4;
    // Coverage as the library's 16-bit alpha (a * 257) over its full 65535, as the
    // converter reads it.
    const float a = static_cast<float>(p[3] * 257) / 65535.0f;
    for (std::size_t c = 0; c < 3; ++c) rgb[x * 3 + c] = linear[widen_to_16(p[c])] * a;
  }
}

void linear_row_of_rgba16(std::span<const std::uint16_t> rgba, std::span<float> rgb) {
  const std::vector<float>& linear = linear_table();
  const std::size_t pixels = std::min(rgba.size() / 4, rgb.size() / 3);
  for (std::size_t x = 0; x < pixels; ++x) {
    const std::uint16_t* p = rgba.data() + x * 4;
    const float a = static_cast<float>(p[3]) / 65535.0f;
    for (std::size_t c = 0; c < 3; ++c) rgb[x * 3 + c] = linear[p[c]] * a;
  }
}

}  // namespace imaging
