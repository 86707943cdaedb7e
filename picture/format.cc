// Plane bytes to colour numbers and back.
#include "picture/format.h"

#include <algorithm>
#include <cstring>

namespace picture {
namespace {

// kSpread[b]: the 8 pixels of plane byte b, leftmost (bit 7) first, each 0 or 1.
constexpr std::array<std::array<std::uint8_t, 8>, 256> make_spread() {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (std::size_t b = 0; b < 256; ++b)
    for (std::size_t i = 0; i < 8; ++i) t[b][i] = static_cast<std::uint8_t>((b >> (7 - i)) & 1);
  return t;
}
constexpr auto kSpread = make_spread();

}  // namespace

void byte_pixels(std::uint8_t plane0, std::uint8_t plane1, std::uint8_t plane2, std::uint8_t* out) {
  // Eight pixels at once: each byte of a word holds 0 or 1, so the shifts for bits 1 and
  // 2 never carry into the next pixel, whatever the byte order of the machine.
  std::uint64_t p0, p1, p2;
  std::memcpy(&p0, kSpread[plane0].data(), 8);
  std::memcpy(&p1, kSpread[plane1].data(), 8);
  std::memcpy(&p2, kSpread[plane2].data(), 8);
  const std::uint64_t colours = p0 | (p1 << 1) | (p2 << 2);
  std::memcpy(out, &colours, 8);
}

Frame decode_picture(std::span<const std::uint8_t> bytes) {
  Frame f;
  f.width = kWidth;
  f.height = kHeight;
  f.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
  auto byte_at = [&bytes](std::size_t at) -> std::uint8_t {
    return at < bytes.size() ? bytes[at] : 0;
  };
  std::uint8_t* out = f.pixels.data();
  for (std::size_t row = 0; row < static_cast<std::size_t>(kRows); ++row)
    for (std::size_t b = 0; b < static_cast<std::size_t>(kRowBytes); ++b, out += 8) {
      const std::size_t at = row * kRowBytes + b;
      byte_pixels(byte_at(at), byte_at(kPlaneBytes + at), byte_at(2 * kPlaneBytes + at), out);
    }
  return f;
}

Frame screen_frame(const Frame& picture) {
  Frame f;
  f.width = kScreenWidth;
  f.height = kScreenHeight;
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
