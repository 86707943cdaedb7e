// The picture as one OSC 1337 File= sequence holding its PNG at the cursor, and erased
// with the display.
#include "protocols/iterm2.h"

#include <optional>

#include "picture/base64.h"
#include "picture/png.h"
#include "protocols/escapes.h"

namespace protocols {
namespace {

// The sequence up to its payload.
std::string iterm2_header(std::size_t png_size, int width, int height);

// Both ways of drawing make the whole PNG first, since the header in front of the payload states
// its byte count, and yield the same bytes: display cleared, cursor moved, one sequence.
class Iterm2Writer final : public PictureWriter {
 public:
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    const picture::Png png =
        picture::encode_png_sized(frame, width, height, {.level = picture::kTerminalLevel});
    if (!png) return std::nullopt;
    return Drawing{
        std::string(escapes::kEraseDisplay) + escapes::cursor_position(where.row, where.column),
        iterm2_sequence(*png, width, height)};
  }
  bool draw_streamed(const picture::Frame& frame, int width, int height, const Placement& where,
                     ByteSink& sink) const override {
    const picture::Png png =
        picture::encode_png_sized(frame, width, height, {.level = picture::kTerminalLevel});
    // Nothing has reached the sink yet, so a false here leaves the screen as it was.
    if (!png) return false;
    std::string piece =
        std::string(escapes::kEraseDisplay) + escapes::cursor_position(where.row, where.column);
    sink.take(piece);
    piece = iterm2_header(png->size(), width, height);
    // Slices of a multiple of three bytes: their base64 run on as the whole's.
    constexpr std::size_t kSlice = 12288;  // 16 KiB of base64
    const std::string_view bytes = *png;
    // The last slice stays in the piece so that BEL leaves with it: a PNG of 30000 bytes has
    // slices at 0, 12288 and 24576, and the loop hands on only the first two. The header travels
    // with the first slice.
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
      picture::base64_append(piece, bytes.substr(at, kSlice));
      if (at + kSlice < bytes.size()) sink.take(piece);
    }
    piece += escapes::kBell;
    sink.take(piece);
    return true;
  }
  // Clears the whole display, text included, not just the picture's cells.
  std::string erase() const override { return std::string(escapes::kEraseDisplay); }
};

// The size counts PNG bytes before base64. With preserveAspectRatio=0 the picture fills exactly
// width x height pixels, even if that changes its shape.
std::string iterm2_header(std::size_t png_size, int width, int height) {
  return std::string(escapes::kIterm2FileIntroducer) + "inline=1;size=" + std::to_string(png_size) +
         ";width=" + std::to_string(width) + "px;height=" + std::to_string(height) +
         "px;preserveAspectRatio=0:";
}

}  // namespace

std::string iterm2_sequence(std::string_view png, int width, int height) {
  return iterm2_header(png.size(), width, height) + picture::base64_encode(png) +
         std::string(escapes::kBell);
}

std::unique_ptr<PictureWriter> make_iterm2_writer() { return std::make_unique<Iterm2Writer>(); }

}  // namespace protocols
