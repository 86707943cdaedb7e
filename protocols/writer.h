// The ways a terminal can show a picture, and the one interface their writers share: each
// turns a frame into the bytes that draw it at a cell position, and knows how to take it
// away. One file per protocol: kitty.h, iterm2.h, sixel.h, symbols.h; tmux.h wraps any
// of them for passthrough.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "picture/frame.h"

namespace protocols {

enum class Protocol { kitty, iterm2, sixel, symbols_truecolor, symbols_256, symbols_basic };

std::string_view protocol_name(Protocol p);
bool is_symbols(Protocol p);

// Where the image goes: its top-left cell (0-based) and the cells it covers.
struct Placement {
  int column = 0;
  int row = 0;
  int columns = 0;
  int rows = 0;
  int offset_y = 0;  // pixels from the top of `row` to the picture's top (sixel)
};

// The bytes that draw a picture, in two parts: what takes the old picture away and moves
// the cursor, then the picture itself. Through tmux the picture is one passthrough
// sequence that must wait until tmux has drawn the pane after the first part.
struct Drawing {
  std::string prepare;
  std::string picture;
};

class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  // Draws the frame scaled to width x height (the writer's pixels) at the placement,
  // cursor moves included; nothing when this way cannot draw it (a PNG that could not be
  // made), and the next way is tried.
  virtual std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                            const Placement& where) const = 0;
  // The same as one string (empty when it cannot draw).
  std::string draw(const picture::Frame& frame, int width, int height,
                   const Placement& where) const {
    const std::optional<Drawing> d = draw_parts(frame, width, height, where);
    return d ? d->prepare + d->picture : std::string();
  }
  // Bytes that take any picture of ours off the screen.
  virtual std::string erase() const = 0;
};

std::unique_ptr<PictureWriter> make_picture_writer(Protocol protocol);

}  // namespace protocols
