// Fitting a frame into the terminal.
#include "terminal/layout.h"

#include <algorithm>

namespace terminal {

Layout compute_layout(int frame_width, int frame_height, const TerminalSize& size, PixelSize cell,
                      Protocol protocol, std::optional<PixelSize> limit) {
  Layout l;
  if (frame_width <= 0 || frame_height <= 0) return l;
  const bool symbols = is_symbols(protocol);
  const int rows =
      (symbols || protocol == Protocol::kitty) ? size.rows : std::max(1, size.rows - 1);
  // The area in physical pixels, and the size of one output pixel in physical pixels
  // (scaled by 2 so a half cell stays whole).
  const long long area_w = static_cast<long long>(size.columns) * cell.width;
  const long long area_h = static_cast<long long>(rows) * cell.height;
  const long long unit_w2 = symbols ? 2LL * cell.width : 2;
  const long long unit_h2 = symbols ? cell.height : 2;

  // The room a pixel picture may take: the area, within the terminal's limit and the
  // largest scale ever drawn.
  long long room_w = area_w, room_h = area_h;
  if (symbols) {
    // Symbols show a cell per pixel across and two down: never more cells than the frame
    // has pixels, however many the terminal claims.
    room_w = std::min<long long>(room_w, static_cast<long long>(frame_width) * cell.width);
    room_h = std::min<long long>(room_h, static_cast<long long>(frame_height) * cell.height / 2);
  } else {
    room_w = std::min<long long>(room_w, static_cast<long long>(kMaxScale) * frame_width);
    room_h = std::min<long long>(room_h, static_cast<long long>(kMaxScale) * frame_height);
    if (limit && limit->width > 0 && limit->height > 0) {
      room_w = std::min<long long>(room_w, limit->width);
      room_h = std::min<long long>(room_h, limit->height);
    }
  }
  long long w_px, h_px;  // the picture in physical pixels
  if (!symbols && room_w >= frame_width && room_h >= frame_height) {
    const long long k = std::min(room_w / frame_width, room_h / frame_height);
    w_px = frame_width * k;
    h_px = frame_height * k;
  } else {
    if (room_w * frame_height >= room_h * frame_width) {  // the height limits
      h_px = room_h;
      w_px = room_h * frame_width / frame_height;
    } else {
      w_px = room_w;
      h_px = room_w * frame_height / frame_width;
    }
  }
  l.width = static_cast<int>(std::max(1LL, w_px * 2 / unit_w2));
  l.height = static_cast<int>(std::max(1LL, h_px * 2 / unit_h2));
  if (symbols) {
    l.width = std::min({l.width, size.columns, frame_width});
    l.height = std::min({l.height, 2 * rows, frame_height});
    w_px = static_cast<long long>(l.width) * cell.width;
    h_px = static_cast<long long>((l.height + 1) / 2) * cell.height;
  }
  l.where.column = static_cast<int>((area_w - w_px) / 2 / cell.width);
  l.where.row = static_cast<int>((area_h - h_px) / 2 / cell.height);
  // Sixel stands lower than the top of its first cell by what is left, to the pixel, so
  // that it is centred in its area however the cells fall.
  if (protocol == Protocol::sixel)
    l.where.offset_y = static_cast<int>((area_h - h_px) / 2 % cell.height);
  l.where.columns = static_cast<int>((w_px + cell.width - 1) / cell.width);
  l.where.rows = static_cast<int>((l.where.offset_y + h_px + cell.height - 1) / cell.height);
  return l;
}

}  // namespace terminal
