// The user's terminal as the screen that shows pictures: it detects what the terminal can
// show once, draws the frame centred and as large as fits, and puts the text screen back
// exactly when the picture goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/frame.h"
#include "platform/machine.h"
#include "platform/picture_protocols.h"
#include "platform/terminal_caps.h"

namespace platform {

// The terminal's size: cells, and pixels when the terminal says.
struct TerminalSize {
  int columns = 80;
  int rows = 24;
  std::optional<PixelSize> pixels;  // the text area
};

// Where and how large a frame is drawn. Sizes in the writer's pixels (for symbols, a
// half cell each).
struct Layout {
  int width = 0;
  int height = 0;
  Placement where;
};

// Fits a frame into the terminal keeping its shape: integer scale factors when the
// window allows, a smooth shrink when it is too small; centred. Pixel protocols other
// than kitty keep the bottom row free so that the terminal never scrolls.
Layout compute_layout(int frame_width, int frame_height, const TerminalSize& size, PixelSize cell,
                      Protocol protocol);

// A screen on fd when it is a terminal (and not a dumb one); nullptr otherwise.
std::unique_ptr<Screen> make_terminal_screen(int fd);

// The screen itself, on an output fd; queries go through `query_fd` (the keyboard's
// terminal, or the controlling terminal), or nowhere when it is -1.
class TerminalScreen final : public Screen {
 public:
  TerminalScreen(int out_fd, GetEnv getenv);
  ~TerminalScreen() override;

  void show(const VideoAdapter& video) override;
  void leave() override;
  void refresh(const VideoAdapter& video, SignalEvents events) override;
  void set_keyboard(TerminalKeyboard* keyboard) override { keyboard_ = keyboard; }

  const std::optional<TerminalCapabilities>& capabilities() const { return caps_; }

 private:
  void detect();
  void draw();
  TerminalSize current_size() const;
  std::string leave_bytes() const;

  int out_fd_;
  GetEnv getenv_;
  TerminalKeyboard* keyboard_ = nullptr;
  std::optional<TerminalCapabilities> caps_;
  std::unique_ptr<PictureWriter> writer_;
  std::optional<PixelSize> answered_cell_;  // from the queries, for when the kernel has none
  Frame frame_;
  bool up_ = false;
  bool late_replies_possible_ = false;
};

}  // namespace platform
