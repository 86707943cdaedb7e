// One writer per way a terminal can show a picture: kitty graphics, iTerm2 inline images,
// sixel, and Unicode half blocks in 24-bit, 256 or basic colours. Each turns a scaled
// image into the bytes that draw it at a cell position, and knows how to take it away.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/image.h"

namespace platform {

enum class Protocol { kitty, iterm2, sixel, symbols_truecolor, symbols_256, symbols_basic };

std::string_view protocol_name(Protocol p);
bool is_symbols(Protocol p);

// Where the image goes: its top-left cell (0-based) and the cells it covers.
struct Placement {
  int column = 0;
  int row = 0;
  int columns = 0;
  int rows = 0;
};

class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  // Bytes that draw the frame scaled to width x height (the writer's pixels) at the
  // placement, cursor moves included.
  virtual std::string draw(const Frame& frame, int width, int height,
                           const Placement& where) const = 0;
  // Bytes that take any picture of ours off the screen.
  virtual std::string erase() const = 0;
};

// `passthrough` wraps the pixel protocols for tmux (ESC P tmux; ... ESC \).
std::unique_ptr<PictureWriter> make_picture_writer(Protocol protocol, bool passthrough);

// The individual encodings, for tests and benchmarks.
std::string kitty_sequence(std::string_view png, bool passthrough);
std::string iterm2_sequence(std::string_view png, int width, int height, bool passthrough);
std::string sixel_sequence(const ScaledImage& image);
// The frame at an integer scale factor, without scaling it first.
std::string sixel_sequence(const Frame& frame, int factor);
std::string symbols_sequence(const ScaledImage& image, Protocol protocol, const Placement& where);
std::string tmux_wrap(std::string_view sequence);

}  // namespace platform
