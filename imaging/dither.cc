// The eight colours are the corners of the RGB cube (each channel fully off or fully on),
// so the nearest colour and the error that is left are found channel by channel. All
// three ways work on linear light: the average light of an area, which is what an eye
// sees from a distance, is kept.
#include "imaging/dither.h"

#include <array>
#include <cmath>

namespace imaging {
namespace {

// The bit of a colour number that each channel drives: R, G, B.
constexpr std::array<std::uint8_t, 3> kChannelBit = {
    static_cast<std::uint8_t>(picture::colour_number({255, 0, 0})),
    static_cast<std::uint8_t>(picture::colour_number({0, 255, 0})),
    static_cast<std::uint8_t>(picture::colour_number({0, 0, 255}))};

std::array<float, 256> make_linear_table() {
  std::array<float, 256> t{};
  for (int v = 0; v < 256; ++v) {
    const double s = v / 255.0;
    t[static_cast<std::size_t>(v)] =
        static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
  }
  return t;
}
const std::array<float, 256> kLinear = make_linear_table();

// The Bayer matrix of order 8: each threshold 0-63 once, spread as evenly as can be.
constexpr std::array<std::array<std::uint8_t, 8>, 8> make_bayer() {
  std::array<std::array<std::uint8_t, 8>, 8> m{};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      int v = 0;
      for (int bit = 0; bit < 3; ++bit) {  // interleave the bits of x ^ y and y, reversed
        const int xy = ((x ^ y) >> bit) & 1, yb = (y >> bit) & 1;
        v |= ((xy << 1) | yb) << (2 * (2 - bit));
      }
      m[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v);
    }
  return m;
}
constexpr auto kBayer = make_bayer();

picture::Frame blank_frame(const LinearImage& image) {
  picture::Frame f;
  f.width = image.width;
  f.height = image.height;
  f.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
                  0);
  return f;
}

// Floyd and Steinberg's weights (7 ahead, 3 behind below, 5 below, 1 ahead below, in
// sixteenths), the scan going left to right on even rows and right to left on odd ones so
// that the error does not drift one way.
picture::Frame diffuse(const LinearImage& image) {
  picture::Frame f = blank_frame(image);
  const int w = image.width;
  // The error carried into this row and the next, per channel, with a pixel of margin
  // on each side so the edges need no tests.
  std::vector<float> here(static_cast<std::size_t>(w + 2) * 3, 0.0f);
  std::vector<float> below(here.size(), 0.0f);
  for (int y = 0; y < image.height; ++y) {
    const bool forward = y % 2 == 0;
    const int step = forward ? 1 : -1;
    const float* src =
        image.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3;
    std::uint8_t* out = f.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int i = 0; i < w; ++i) {
      const int x = forward ? i : w - 1 - i;
      const auto at = static_cast<std::size_t>(x + 1) * 3;
      std::uint8_t colour = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const float v = src[static_cast<std::size_t>(x) * 3 + c] + here[at + c];
        const bool on = v >= 0.5f;
        if (on) colour |= kChannelBit[c];
        const float e = v - (on ? 1.0f : 0.0f);
        const auto ahead = static_cast<std::size_t>(static_cast<long>(at) + 3 * step);
        const auto behind = static_cast<std::size_t>(static_cast<long>(at) - 3 * step);
        here[ahead + c] += e * (7.0f / 16.0f);
        below[behind + c] += e * (3.0f / 16.0f);
        below[at + c] += e * (5.0f / 16.0f);
        below[ahead + c] += e * (1.0f / 16.0f);
      }
      out[x] = colour;
    }
    here.swap(below);
    std::fill(below.begin(), below.end(), 0.0f);
  }
  return f;
}

picture::Frame ordered(const LinearImage& image) {
  picture::Frame f = blank_frame(image);
  std::array<std::array<float, 8>, 8> threshold{};
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x) threshold[y][x] = (kBayer[y][x] + 0.5f) / 64.0f;
  for (int y = 0; y < image.height; ++y) {
    const auto& row = threshold[static_cast<std::size_t>(y % 8)];
    for (int x = 0; x < image.width; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                            static_cast<std::size_t>(x);
      const float t = row[static_cast<std::size_t>(x % 8)];
      std::uint8_t colour = 0;
      for (std::size_t c = 0; c < 3; ++c)
        if (image.rgb[p * 3 + c] > t) colour |= kChannelBit[c];
      f.pixels[p] = colour;
    }
  }
  return f;
}

picture::Frame nearest(const LinearImage& image) {
  // Nearest as the eye judges it: a channel is on from sRGB's middle value (128 of 255) up.
  const float middle = (kLinear[127] + kLinear[128]) / 2.0f;
  picture::Frame f = blank_frame(image);
  for (std::size_t p = 0; p < f.pixels.size(); ++p) {
    std::uint8_t colour = 0;
    for (std::size_t c = 0; c < 3; ++c)
      if (image.rgb[p * 3 + c] > middle) colour |= kChannelBit[c];
    f.pixels[p] = colour;
  }
  return f;
}

}  // namespace

float srgb_to_linear(std::uint8_t v) { return kLinear[v]; }

picture::Frame reduce_colours(const LinearImage& image, Dither how) {
  switch (how) {
    case Dither::diffusion:
      return diffuse(image);
    case Dither::ordered:
      return ordered(image);
    case Dither::none:
      return nearest(image);
  }
  return nearest(image);
}

}  // namespace imaging
