// The ways a terminal can show a picture, and the one interface their writers share: each
// turns a frame into the bytes that draw it at a cell position, and knows how to take it
// away. One file per protocol: kitty.h, iterm2.h, sixel.h, symbols.h (and tmux.h for
// passthrough).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "picture/frame.h"

namespace terminal {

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
  virtual std::string draw(const picture::Frame& frame, int width, int height,
                           const Placement& where) const = 0;
  // Bytes that take any picture of ours off the screen.
  virtual std::string erase() const = 0;
};

// `passthrough` wraps the pixel protocols for tmux.
std::unique_ptr<PictureWriter> make_picture_writer(Protocol protocol, bool passthrough);

}  // namespace terminal
