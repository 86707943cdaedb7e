// Plane bytes to colour numbers and back.
#include "picture/format.h"

#include <algorithm>
#include <cstring>

namespace picture {

Frame decode_picture(std::span<const std::uint8_t> bytes) {
  Frame f;
  f.width = kWidth;
  f.height = kHeight;
  f.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  // A short file can end inside a plane, so each read is checked alone: a pixel missing only its
  // plane 2 byte keeps bits 0 and 1.
  auto byte_at = [&bytes](std::size_t at) -> std::uint8_t {
    return at < bytes.size() ? bytes[at] : 0;
  };
  std::uint8_t* out = f.pixels.data();
  for (std::size_t row = 0; row < static_cast<std::size_t>(kRows); ++row)
    for (std::size_t b = 0; b < static_cast<std::size_t>(kRowBytes); ++b, out += 8) {
      // The same offset serves all three planes: row 1, byte 2 gives 66, so the bytes read are 66,
      // 30786 and 61506.
      const std::size_t at = row * kRowBytes + b;
      byte_pixels(byte_at(at), byte_at(kPlaneBytes + at), byte_at(2 * kPlaneBytes + at), out);
    }
  return f;
}

Frame screen_frame(const Frame& picture) {
  Frame f;
  f.width = kScreenWidth;
  f.height = kScreenHeight;
  // Zero is black, so the side columns, and whatever a smaller picture leaves uncovered, need no
  // further writes.
  f.pixels.assign(static_cast<std::size_t>(kScreenWidth) * kScreenHeight, 0);
  for (int y = 0; y < kScreenHeight && y < picture.height; ++y)
    std::memcpy(f.pixels.data() + static_cast<std::size_t>(y) * kScreenWidth + kScreenLeft,
                picture.row(y), static_cast<std::size_t>(std::min(kWidth, picture.width)));
  return f;
}

std::vector<std::uint8_t> encode_picture(const Frame& frame) {
  std::vector<std::uint8_t> bytes(kPictureBytes, 0);
  for (int y = 0; y < kHeight && y < frame.height; ++y) {
    const std::uint8_t* row = frame.row(y);
    for (int x = 0; x < kWidth && x < frame.width; ++x) {
      const std::uint8_t c = row[x];
      // Pixel x = 10, y = 1 falls in byte 65 under mask 0x20; colour 5 sets that bit in planes 0
      // and 2, at bytes 65 and 61505.
      const std::size_t at =
          static_cast<std::size_t>(y) * kRowBytes + static_cast<std::size_t>(x / 8);
      const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
      for (int k = 0; k < kPlanes; ++k)
        if ((c >> k) & 1) bytes[static_cast<std::size_t>(k) * kPlaneBytes + at] |= mask;
    }
  }
  return bytes;
}

}  // namespace picture
