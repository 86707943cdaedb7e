// The picture as kitty graphics: its PNG sent in chunks of base64 at the cursor, and every
// image deleted when it goes.
#include "protocols/kitty.h"

#include <algorithm>
#include <optional>

#include "picture/base64.h"
#include "picture/png.h"
#include "protocols/escapes.h"

namespace protocols {
namespace {

constexpr std::size_t kKittyChunk = 4096;  // base64 bytes per chunk, the protocol's maximum

class KittyWriter final : public PictureWriter {
 public:
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    // Never an empty payload: without a PNG this way cannot draw.
    const picture::Png png =
        picture::encode_png_sized(frame, width, height, {.level = picture::kTerminalLevel});
    if (!png) return std::nullopt;
    return Drawing{erase() + escapes::cursor_position(where.row, where.column),
                   kitty_sequence(*png)};
  }
  std::string erase() const override { return std::string(escapes::kKittyDeleteAll); }
};

}  // namespace

std::string kitty_sequence(std::string_view png) {
  const std::string data = picture::base64_encode(png);
  std::string out;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::size_t n = std::min(kKittyChunk, data.size() - at);
    const bool last = at + n >= data.size();
    out += escapes::kKittyIntroducer;
    if (first) out += escapes::kKittyFirstChunkKeys;
    out += last ? escapes::kKittyLastChunk : escapes::kKittyMoreChunks;
    out.append(data, at, n);
    out += escapes::kStringTerminator;
    at += n;
    first = false;
  } while (at < data.size());
  return out;
}

std::unique_ptr<PictureWriter> make_kitty_writer() { return std::make_unique<KittyWriter>(); }

}  // namespace protocols
