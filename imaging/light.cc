// sRGB to linear light, by a table of every 16-bit value (256 KiB, made once), and one of
// every 8-bit value for 8-bit rows.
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

// The very floats the 16-bit table and a float division give, so the same results.
const Rgba8Linear& rgba8_linear() {
  static const Rgba8Linear tables = [] {
    const std::vector<float>& linear = linear_table();
    Rgba8Linear t;
    for (std::size_t v = 0; v < 256; ++v) {
      t.linear[v] = linear[widen_to_16(static_cast<std::uint8_t>(v))];
      t.coverage[v] = static_cast<float>(static_cast<int>(v) * 257) / 65535.0f;
    }
    return t;
  }();
  return tables;
}

void linear_row_of_rgba8(std::span<const std::uint8_t> rgba, std::span<float> rgb) {
  const Rgba8Linear& t = rgba8_linear();
  const std::size_t pixels = std::min(rgba.size() / 4, rgb.size() / 3);
  const std::uint8_t* p = rgba.data();
  float* out = rgb.data();
  for (std::size_t x = 0; x < pixels; ++x, p += 4, out += 3) {
    const float a = t.coverage[p[3]];
    out[0] = t.linear[p[0]] * a;
    out[1] = t.linear[p[1]] * a;
    out[2] = t.linear[p[2]] * a;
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
