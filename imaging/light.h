// From stored sRGB values to the linear light the rest of the image maths works in.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace imaging {

// Linear light (0-1) of each 16-bit sRGB value (0-65535), indexed by the value: 65,536
// entries, made on first use.
[[nodiscard]] std::span<const float> srgb16_to_linear();

// An 8-bit sample widened to 16 bits as the converter's image library widens it: shifted
// up by 8, the new low bits all ones when the sample's lowest bit is set (so 255 becomes
// 65535 and 0 stays 0; 51 becomes 13311, not 13107).
[[nodiscard]] constexpr std::uint16_t widen_to_16(std::uint8_t v) {
  return static_cast<std::uint16_t>((v << 8) | ((v & 1) != 0 ? 0xFF : 0));
}

// What an 8-bit RGBA pixel needs of srgb16_to_linear, in 2 KiB that stay in cache (the
// whole table's 256 KiB, looked up at random, do not): each 8-bit sample's linear light,
// widened as the converter widens it, and each coverage as the library's 16-bit alpha
// (a * 257) over its full 65535. A pixel's R G B in linear light times coverage are
// linear[r] * coverage[a], and so on. Made on first use.
struct Rgba8Linear {
  std::array<float, 256> linear{}, coverage{};
};
[[nodiscard]] const Rgba8Linear& rgba8_linear();

// One row of 8-bit RGBA (unpremultiplied, as the web's ImageData has it: R G B A, 4 bytes
// a pixel) as linear light times coverage: R G B floats a pixel, 3 for each 4 in. What the
// converter makes of the same pixels read from a PNG of 8-bit samples.
void linear_row_of_rgba8(std::span<const std::uint8_t> rgba, std::span<float> rgb);

// The same of 16-bit RGBA (4 samples a pixel, 0-65535): what the converter makes of a PNG
// of 16-bit samples, coverage 65535 being full.
void linear_row_of_rgba16(std::span<const std::uint16_t> rgba, std::span<float> rgb);

}  // namespace imaging
