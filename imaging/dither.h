// Reducing an image in linear light to the eight colours of the picture format.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/frame.h"

namespace imaging {

// How an image's colours are reduced to the eight.
enum class Dither {
  diffusion,  // error diffusion in linear light, serpentine
  ordered,    // an 8 x 8 Bayer matrix in linear light
  none,       // the nearest of the eight
};

// width x height pixels, R G B each, linear light from 0 (off) to 1 (full), row-major,
// top row first.
struct LinearImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;
};

// Linear light of an 8-bit sRGB value.
[[nodiscard]] float srgb_to_linear(std::uint8_t v);

// The colour numbers of the image. The eight colours are the corners of the RGB cube,
// so each channel is reduced on its own: a channel is on or off.
[[nodiscard]] picture::Frame reduce_colours(const LinearImage& image, Dither how);

}  // namespace imaging
