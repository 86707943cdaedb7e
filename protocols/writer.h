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
#include "protocols/escapes.h"

namespace picture {
class RowDeflater;
}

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

// Takes a drawing's bytes piece by piece, in order, as they are made: the terminal can
// be sent one piece while the next is encoded. take() takes the piece's bytes and leaves
// `piece` empty, perhaps holding a buffer of some capacity to reuse.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void take(std::string& piece) = 0;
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
  // The same bytes handed to `sink` in pieces (the prepare part first, whole); false,
  // having handed nothing, when this way cannot draw it (or, should its compressor fail
  // midway, having closed what it handed). By default one piece each.
  virtual bool draw_streamed(const picture::Frame& frame, int width, int height,
                             const Placement& where, ByteSink& sink) const {
    std::optional<Drawing> d = draw_parts(frame, width, height, where);
    if (!d) return false;
    sink.take(d->prepare);
    sink.take(d->picture);
    return true;
  }
  // Bytes that take any picture of ours off the screen.
  virtual std::string erase() const = 0;
  // Bytes that close a drawing cut short anywhere after its prepare part (a key typed
  // while it was on its way), so that the terminal reads what comes next as it would
  // after a whole picture. By default the string terminator, which ends any control
  // string left open and is nothing outside one. Defined here, as the other members are:
  // the writers' table is then made wherever a writer is, and the pure code built without
  // this file's factory (scripts/check-wasm) links.
  virtual std::string close_cut_short() const { return std::string(escapes::kStringTerminator); }
};

// `deflater`, when given, makes kitty's PNGs (protocols/kitty.h) and must outlive the
// writer.
std::unique_ptr<PictureWriter> make_picture_writer(Protocol protocol,
                                                   picture::RowDeflater* deflater = nullptr);

}  // namespace protocols
