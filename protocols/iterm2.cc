// The picture as one OSC 1337 File= sequence holding its PNG at the cursor, and erased
// with the display.
#include "protocols/iterm2.h"

#include <optional>

#include "picture/base64.h"
#include "picture/png.h"
#include "protocols/escapes.h"

namespace protocols {
namespace {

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
  std::string erase() const override { return std::string(escapes::kEraseDisplay); }
};

}  // namespace

std::string iterm2_sequence(std::string_view png, int width, int height) {
  return std::string(escapes::kIterm2FileIntroducer) +
         "inline=1;size=" + std::to_string(png.size()) + ";width=" + std::to_string(width) +
         "px;height=" + std::to_string(height) +
         "px;preserveAspectRatio=0:" + picture::base64_encode(png) + std::string(escapes::kBell);
}

std::unique_ptr<PictureWriter> make_iterm2_writer() { return std::make_unique<Iterm2Writer>(); }

}  // namespace protocols
