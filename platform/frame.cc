// Turns plane memory into the displayed frame through the CRT geometry.
#include "platform/frame.h"

namespace platform {

// Builds the picture from three bit planes. The CRT registers give its size and each line's start
// address, and one address read in all three planes yields eight pixels.
Frame render_frame(const VideoAdapter& adapter) {
  const DisplayGeometry g = display_geometry(adapter.crtc().registers());
  Frame f;
  f.width = g.width;
  f.height = g.height;
  f.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  const PlaneMemory& p0 = adapter.plane(0);
  const PlaneMemory& p1 = adapter.plane(1);
  const PlaneMemory& p2 = adapter.plane(2);
  const int bytes_per_line = g.width / 8;
  std::uint8_t* out = f.pixels.data();
  for (int y = 0; y < g.height; ++y) {
    const std::uint16_t line = display_line_offset(g, y);
    for (int byte = 0; byte < bytes_per_line; ++byte) {
      const std::uint16_t at = static_cast<std::uint16_t>(line + byte);
      const unsigned b0 = p0[at], b1 = p1[at], b2 = p2[at];
      // With the bit set in b0 and b2 only, the colour is 1 | 4 = 5.
      for (int bit = 7; bit >= 0; --bit) {  // leftmost pixel in bit 7
        *out++ = static_cast<std::uint8_t>(((b0 >> bit) & 1U) | (((b1 >> bit) & 1U) << 1) |
                                           (((b2 >> bit) & 1U) << 2));
      }
    }
  }
  return f;
}

}  // namespace platform
