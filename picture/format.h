// The raw picture format, the one place that knows it: no header; three planes of 480
// rows x 64 bytes (92,160 bytes), plane 0 first, top row first. A byte holds 8 pixels,
// the leftmost in bit 7, so a picture is 512 x 480 pixels. A pixel's colour number takes
// bit k from plane k (see frame.h for the colours).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "picture/frame.h"

namespace picture {

inline constexpr int kPlanes = 3;
inline constexpr int kRows = 480;
inline constexpr int kRowBytes = 64;
inline constexpr int kWidth = kRowBytes * 8;  // pixels
inline constexpr int kHeight = kRows;
inline constexpr std::size_t kPlaneBytes = static_cast<std::size_t>(kRows) * kRowBytes;
inline constexpr std::size_t kPictureBytes = kPlanes * kPlaneBytes;  // 92,160

namespace detail {

// kPlanePixels[k][b]: plane k's share of the 8 pixels of byte b, leftmost (bit 7) first,
// each pixel's byte holding bit k or nothing. Read as one word in memory order, the three
// planes' shares OR together into the 8 colour numbers, whatever the machine's byte order:
// no pixel's bits reach the next.
using PixelBytes = std::array<std::uint8_t, 8>;
constexpr std::array<std::array<PixelBytes, 256>, 3> make_plane_pixels() {
  std::array<std::array<PixelBytes, 256>, 3> t{};
  for (std::size_t k = 0; k < 3; ++k)
    for (std::size_t b = 0; b < 256; ++b)
      for (std::size_t i = 0; i < 8; ++i)
        t[k][b][i] = static_cast<std::uint8_t>(((b >> (7 - i)) & 1) << k);
  return t;
}
inline constexpr auto kPlanePixels = make_plane_pixels();

}  // namespace detail

// The colour numbers of the 8 pixels (leftmost first) held by the bytes at the same place
// of planes 0, 1 and 2. `out` gets 8 bytes. Inline, three word loads and one store (the
// copies are single moves): the display's frame makes 38,400 of these a picture, on the
// way to its first byte.
inline void byte_pixels(std::uint8_t plane0, std::uint8_t plane1, std::uint8_t plane2,
                        std::uint8_t* out) {
  std::uint64_t p0, p1, p2;
  std::memcpy(&p0, detail::kPlanePixels[0][plane0].data(), 8);
  std::memcpy(&p1, detail::kPlanePixels[1][plane1].data(), 8);
  std::memcpy(&p2, detail::kPlanePixels[2][plane2].data(), 8);
  const std::uint64_t colours = p0 | p1 | p2;
  std::memcpy(out, &colours, 8);
}

// The 512 x 480 frame of a picture file's bytes: bytes past 92,160 are ignored, missing
// ones count as zero (as the viewer shows a short file).
Frame decode_picture(std::span<const std::uint8_t> bytes);

// The viewer's screen: 640 x 480 pixels, the picture in columns 64-575, black either side.
inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = kHeight;
inline constexpr int kScreenLeft = (kScreenWidth - kWidth) / 2;

// The screen the viewer shows for a 512 x 480 picture frame.
Frame screen_frame(const Frame& picture);

// The 92,160 bytes of a 512 x 480 frame of colour numbers (only bits 0-2 are used).
std::vector<std::uint8_t> encode_picture(const Frame& frame);

}  // namespace picture
