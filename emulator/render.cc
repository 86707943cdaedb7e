// Turns plane memory into the displayed frame through the CRT geometry.
#include "emulator/render.h"

#include <utility>

#include "picture/format.h"

namespace emulator {

picture::Frame render_frame(const VideoAdapter& adapter, picture::Frame reuse) {
  const DisplayGeometry g = display_geometry(adapter.crtc().registers());
  picture::Frame f = std::move(reuse);
  f.width = g.width;
  f.height = g.height;
  // Pixels left over from the reused frame need no clearing: width is a multiple of 8, so the
  // loops below overwrite all of them.
  f.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
  const PlaneMemory& p0 = adapter.plane(0);
  const PlaneMemory& p1 = adapter.plane(1);
  const PlaneMemory& p2 = adapter.plane(2);
  const int bytes_per_line = g.width / 8;
  std::uint8_t* out = f.pixels.data();
  for (int y = 0; y < g.height; ++y) {
    const std::uint16_t line = display_line_offset(g, y);
    for (int byte = 0; byte < bytes_per_line; ++byte, out += 8) {
      // On a line starting at 0xFF80, byte 128 gives 0x10000, which the cast turns into 0; uncast,
      // the index would run past the 64 KiB array.
      const auto at = static_cast<std::uint16_t>(line + byte);  // wraps inside the plane
      picture::byte_pixels(p0[at], p1[at], p2[at], out);
    }
  }
  return f;
}

}  // namespace emulator
