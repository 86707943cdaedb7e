// iTerm2 inline images.
#include "terminal/iterm2.h"

#include <optional>

#include "picture/base64.h"
#include "picture/png.h"
#include "terminal/escapes.h"
#include "terminal/symbols.h"
#include "terminal/tmux.h"

namespace terminal {
namespace {

// Draws a frame as an iTerm2 inline image. draw_parts encodes a PNG, clears the screen and puts
// the cursor where the picture goes; iterm2_sequence then packs the PNG in base64, wrapped for
// tmux when passthrough is set. The clear and the cursor move stay unwrapped, so tmux handles them
// itself.
class Iterm2Writer final : public PictureWriter {
 public:
  explicit Iterm2Writer(bool passthrough)
      : passthrough_(passthrough), fallback_(make_symbols_writer(Protocol::symbols_truecolor)) {}
  Drawing draw_parts(const picture::Frame& frame, int width, int height,
                     const Placement& where) const override {
    const std::optional<std::string> png = picture::encode_png_sized(frame, width, height);
    // Without a PNG the frame goes out as 24-bit symbols, and the first part stays empty.
    if (!png) return {std::string(), fallback_->draw(frame, where.columns, 2 * where.rows, where)};
    return {std::string(escapes::kEraseDisplay) + escapes::cursor_position(where.row, where.column),
            iterm2_sequence(*png, width, height, passthrough_)};
  }
  std::string erase() const override { return std::string(escapes::kEraseDisplay); }

 private:
  bool passthrough_;
  std::unique_ptr<PictureWriter> fallback_;
};

}  // namespace

std::string iterm2_sequence(std::string_view png, int width, int height, bool passthrough) {
  // The size field counts the raw PNG bytes, not the base64: 9 bytes give size=9 but 12
  // characters.
  std::string out =
      std::string(escapes::kIterm2FileIntroducer) + "inline=1;size=" + std::to_string(png.size()) +
      ";width=" + std::to_string(width) + "px;height=" + std::to_string(height) +
      "px;preserveAspectRatio=0:" + picture::base64_encode(png) + std::string(escapes::kBell);
  return passthrough ? tmux_wrap(out) : out;
}

std::unique_ptr<PictureWriter> make_iterm2_writer(bool passthrough) {
  return std::make_unique<Iterm2Writer>(passthrough);
}

}  // namespace terminal
