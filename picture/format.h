// The raw picture format, the one place that knows it: no header; three planes of 480
// rows x 64 bytes (92,160 bytes), plane 0 first, top row first. A byte holds 8 pixels,
// the leftmost in bit 7, so a picture is 512 x 480 pixels. A pixel's colour number takes
// bit k from plane k (see frame.h for the colours).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// The colour numbers of the 8 pixels (leftmost first) held by the bytes at the same place
// of planes 0, 1 and 2. `out` gets 8 bytes.
void byte_pixels(std::uint8_t plane0, std::uint8_t plane1, std::uint8_t plane2, std::uint8_t* out);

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
