// PNG files made byte by byte for the tests, so that every colour type, depth, ancillary
// chunk and interlace can be had, whatever an encoder would choose: the image data in
// stored deflate blocks (nothing to get wrong), CRCs and Adler-32 computed here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zirn_test {

// A PNG file made here byte by byte, so that every colour type, depth, ancillary chunk and
// interlace can be had: `sample(x, y, i)` gives sample i of a pixel at the file's depth (a
// palette index for colour type 3); `chunks` go between the header and the data.
struct PngLayout {
  int width = 0, height = 0, depth = 8, colour = 2;
  bool interlaced = false;
  std::string chunks;
  std::function<int(int x, int y, int i)> sample;
};

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFF;
  for (const char ch : bytes) {
    c ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32_of(type + data));
}

// A zlib stream of stored blocks (no compression: nothing to get wrong here).
inline std::string stored_zlib(const std::string& raw) {
  std::string z = "\x78\x01";
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (const char ch : raw) {
    a = (a + static_cast<std::uint8_t>(ch)) % 65521;
    b = (b + a) % 65521;
  }
  return z + be32((b << 16) | a);
}

inline std::string make_png(const PngLayout& s) {
  const int channels = s.colour == 2 ? 3 : s.colour == 4 ? 2 : s.colour == 6 ? 4 : 1;
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      s.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                   : std::vector<Pass>{{0, 0, 1, 1}};
  std::string raw;
  for (const Pass& p : passes)
    for (int y = p.y0; y < s.height; y += p.dy) {
      if (p.x0 >= s.width) break;
      raw += '\0';
      std::uint32_t bits = 0;
      int held = 0;
      for (int x = p.x0; x < s.width; x += p.dx)
        for (int i = 0; i < channels; ++i) {
          const int v = s.sample(x, y, i);
          if (s.depth == 16) {
            raw += static_cast<char>(v >> 8);
            raw += static_cast<char>(v & 0xFF);
          } else {
            bits = (bits << s.depth) | static_cast<std::uint32_t>(v);
            held += s.depth;
            if (held == 8) {
              raw += static_cast<char>(bits);
              bits = 0;
              held = 0;
            }
          }
        }
      if (held > 0) raw += static_cast<char>(bits << (8 - held));
    }
  std::string ihdr =
      be32(static_cast<std::uint32_t>(s.width)) + be32(static_cast<std::uint32_t>(s.height));
  ihdr += static_cast<char>(s.depth);
  ihdr += static_cast<char>(s.colour);
  ihdr += std::string(2, '\0');
  ihdr += static_cast<char>(s.interlaced ? 1 : 0);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + s.chunks +
         png_chunk("IDAT", stored_zlib(raw)) + png_chunk("IEND", "");
}

}  // namespace zirn_test
