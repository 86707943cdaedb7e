// kitty graphics.
#include "terminal/kitty.h"

#include <algorithm>
#include <optional>

#include "picture/base64.h"
#include "picture/png.h"
#include "terminal/escapes.h"
#include "terminal/symbols.h"
#include "terminal/tmux.h"

namespace terminal {
namespace {

constexpr std::size_t kKittyChunk = 4096;  // base64 bytes per chunk, the protocol's maximum

class KittyWriter final : public PictureWriter {
 public:
  explicit KittyWriter(bool passthrough)
      : passthrough_(passthrough), fallback_(make_symbols_writer(Protocol::symbols_truecolor)) {}
  Drawing draw_parts(const picture::Frame& frame, int width, int height,
                     const Placement& where) const override {
    const std::optional<std::string> png = picture::encode_png_sized(frame, width, height);
    // Never an empty payload: without a PNG the picture goes out as symbols.
    if (!png) return {erase(), fallback_->draw(frame, where.columns, 2 * where.rows, where)};
    return {erase() + escapes::cursor_position(where.row, where.column),
            kitty_sequence(*png, passthrough_)};
  }
  std::string erase() const override {
    return passthrough_ ? tmux_wrap(escapes::kKittyDeleteAll)
                        : std::string(escapes::kKittyDeleteAll);
  }

 private:
  bool passthrough_;
  std::unique_ptr<PictureWriter> fallback_;
};

}  // namespace

std::string kitty_sequence(std::string_view png, bool passthrough) {
  const std::string data = picture::base64_encode(png);
  // Through tmux all chunks go in one passthrough sequence when tmux takes that much:
  // tmux homes the outer terminal's cursor after each passthrough sequence, and the
  // picture goes where the cursor is when it arrives.
  const std::size_t chunks = data.size() / kKittyChunk + 1;
  const bool wrap_whole = passthrough && data.size() + 64 * chunks < kTmuxSequenceLimit;
  const bool wrap_each = passthrough && !wrap_whole;
  std::string out;
  std::size_t at = 0;
  bool first = true;
  do {
    const std::size_t n = std::min(kKittyChunk, data.size() - at);
    const bool last = at + n >= data.size();
    std::string chunk(escapes::kKittyIntroducer);
    if (first) chunk += escapes::kKittyFirstChunkKeys;
    chunk += last ? escapes::kKittyLastChunk : escapes::kKittyMoreChunks;
    chunk.append(data, at, n);
    chunk += escapes::kStringTerminator;
    out += wrap_each ? tmux_wrap(chunk) : chunk;
    at += n;
    first = false;
  } while (at < data.size());
  return wrap_whole ? tmux_wrap(out) : out;
}

std::unique_ptr<PictureWriter> make_kitty_writer(bool passthrough) {
  return std::make_unique<KittyWriter>(passthrough);
}

}  // namespace terminal
