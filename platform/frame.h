// The picture the emulated display shows: colour numbers per pixel, and their RGB values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/video_adapter.h"

namespace platform {

// width x height colour numbers 0-7, row-major, top row first. Bit k of a colour number
// comes from plane k.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

inline constexpr int kColourCount = 8;

// Plane 0 drives blue, plane 1 red, plane 2 green; each channel fully off or on.
constexpr Rgb colour_rgb(std::uint8_t colour) {
  return Rgb{static_cast<std::uint8_t>((colour & 2) ? 255 : 0),
             static_cast<std::uint8_t>((colour & 4) ? 255 : 0),
             static_cast<std::uint8_t>((colour & 1) ? 255 : 0)};
}

// Renders the display as the CRT controller currently sets it up.
Frame render_frame(const VideoAdapter& adapter);

}  // namespace platform
