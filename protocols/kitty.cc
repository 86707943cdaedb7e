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
// The PNG bytes a chunk carries: 4096 characters of base64 hold exactly 3072 bytes, so
// each chunk's characters are the base64 of its own slice of the PNG.
constexpr std::size_t kPngPerChunk = kKittyChunk / 4 * 3;
// Chunks handed on at a time while streaming: 16 KiB, sent while the next are made.
constexpr std::size_t kChunksPerPiece = 4;

// Appends chunk `index` of the PNG's sequence; false after the last.
bool append_chunk(std::string& out, std::string_view png, std::size_t index) {
  const std::size_t at = index * kPngPerChunk;
  if (index > 0 && at >= png.size()) return false;
  const std::size_t n = std::min(kPngPerChunk, png.size() - std::min(at, png.size()));
  out += escapes::kKittyIntroducer;
  if (index == 0) out += escapes::kKittyFirstChunkKeys;
  out += at + n >= png.size() ? escapes::kKittyLastChunk : escapes::kKittyMoreChunks;
  picture::base64_append(out, png.substr(std::min(at, png.size()), n));
  out += escapes::kStringTerminator;
  return true;
}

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
  bool draw_streamed(const picture::Frame& frame, int width, int height, const Placement& where,
                     ByteSink& sink) const override {
    const picture::Png png =
        picture::encode_png_sized(frame, width, height, {.level = picture::kTerminalLevel});
    if (!png) return false;
    std::string piece = erase() + escapes::cursor_position(where.row, where.column);
    sink.take(piece);
    std::size_t index = 0;
    for (bool more = true; more;) {
      for (std::size_t k = 0; k < kChunksPerPiece && more; ++k)
        more = append_chunk(piece, *png, index++);
      if (!piece.empty()) sink.take(piece);
    }
    return true;
  }
  std::string erase() const override { return std::string(escapes::kKittyDeleteAll); }
};

}  // namespace

std::string kitty_sequence(std::string_view png) {
  std::string out;
  for (std::size_t index = 0; append_chunk(out, png, index); ++index) {
  }
  return out;
}

std::unique_ptr<PictureWriter> make_kitty_writer() { return std::make_unique<KittyWriter>(); }

}  // namespace protocols
