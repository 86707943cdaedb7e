// A frame of colour numbers and the eight colours they stand for. Depends on nothing but
// the standard library: this is what the display hands the terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace picture {

inline constexpr int kColourCount = 8;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

// A colour number's bit 0 drives blue, bit 1 red, bit 2 green; each channel fully off or
// fully on: 0 black, 1 blue, 2 red, 3 magenta, 4 green, 5 cyan, 6 yellow, 7 white.
constexpr Rgb colour_rgb(std::uint8_t colour) {
  return Rgb{static_cast<std::uint8_t>((colour & 2) ? 255 : 0),
             static_cast<std::uint8_t>((colour & 4) ? 255 : 0),
             static_cast<std::uint8_t>((colour & 1) ? 255 : 0)};
}

// The colour number of an RGB value whose channels are each 0 or 255; -1
// for any other value.
constexpr int colour_number(Rgb rgb) {
  auto level = [](std::uint8_t v) { return v == 0 ? 0 : v == 255 ? 1 : -1; };
  const int r = level(rgb.r), g = level(rgb.g), b = level(rgb.b);
  if (r < 0 || g < 0 || b < 0) return -1;
  return b | (r << 1) | (g << 2);
}

// width x height colour numbers 0-7, row-major, top row first.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  const std::uint8_t* row(int y) const {
    return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  }
  friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace picture
