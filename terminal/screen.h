// The user's terminal as the screen that shows pictures: it detects what the terminal can
// show once, draws each frame centred and as large as fits, and puts the text screen back
// exactly when the picture goes. It sees frames only, never the machine that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/frame.h"
#include "protocols/writer.h"
#include "terminal/detect.h"
#include "terminal/drawing_pipe.h"
#include "terminal/layout.h"
#include "terminal/signals.h"
#include "terminal/strip_deflater.h"

namespace terminal {

// The protocols' names, as the terminal session uses them.
using protocols::Drawing;
using protocols::make_picture_writer;
using protocols::PictureWriter;

// Where the screen asks the terminal what it can do.
struct QueryLine {
  int in_fd = -1;   // the replies come from here; -1: the terminal is not asked
  int out_fd = -1;  // the queries go here
  // Puts in_fd into raw mode for good (the keyboard's terminal). Without it, the screen
  // sets raw mode on in_fd for the time of the queries only.
  std::function<void()> set_raw_for_good;
  // Receives, in order, what the terminal sent that was not a reply taken in time: keys
  // typed meanwhile, and the start of a reply cut off by the deadline.
  std::function<void(std::string_view)> pass_on_typed;
  // Whether a key has been typed, without waiting: a picture on its way is cut short
  // then. Empty when keys do not come from this terminal (a pipe's keys answer pictures
  // whole, one byte each).
  std::function<bool()> key_typed;
};

// Whether fd shows pictures: a terminal, and not a dumb one.
[[nodiscard]] bool shows_pictures(int fd, const GetEnv& getenv);

class TerminalScreen {
 public:
  TerminalScreen(int out_fd, QueryLine queries, GetEnv getenv);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Shows the frame, with the title (shown visibly) as the window's; detects the terminal
  // first, once per run, and enters the picture screen when it is not up (pushing the
  // user's title on the terminal's title stack).
  void show(const picture::Frame& frame, std::string_view title);
  // The console is back in its text mode: the picture is over. The picture screen stays
  // until the next picture replaces it, so that going from one picture to the next does
  // not flash the shell's screen up.
  void back_in_text_mode();
  // Gives the text screen and the user's title back now, if the picture screen is up: for
  // text to be shown, and at the end of the run.
  void end_picture_screen();
  // The window changed size or the process continued: draws the picture again if it is up
  // (after a resize, a sixel terminal is asked again how large a picture it takes now).
  void refresh(SignalEvents events);

  // The way the screen draws now, once it has detected the terminal.
  [[nodiscard]] std::optional<WayToDraw> way() const {
    return ways_.empty() ? std::nullopt : std::optional<WayToDraw>(ways_[way_]);
  }

 private:
  void detect();
  // Asks a sixel terminal the largest picture it takes now, within what is left of
  // budget_ms, and keeps its answer in answers_.
  void ask_sixel_limit(int budget_ms);
  void draw();
  void draw_now();  // draw() but for the continue it spends
  // Draws from the index'th way to draw on.
  void use_way(std::size_t index);
  // Draws from the next way on; false when there is no next one.
  [[nodiscard]] bool next_way();
  // Sends `bytes` (which end with a query answered by the device attributes) and reads
  // the replies for at most budget_ms; keys typed meanwhile go to the keyboard. Nothing
  // when there is no line to read replies from.
  [[nodiscard]] std::optional<QueryOutcome> ask(std::string_view bytes, int budget_ms);
  // Sends `before`, then waits until tmux has drawn the pane; false when it did not say.
  [[nodiscard]] bool wait_for_pane(std::string_view before);
  void send(std::string_view bytes) const;
  [[nodiscard]] TerminalSize current_size() const;
  [[nodiscard]] std::string leave_bytes() const;

  int out_fd_;
  QueryLine queries_;
  GetEnv getenv_;
  QueryAnswers answers_;         // what the terminal said
  bool sixel_asked_ = false;     // the terminal was asked its largest sixel picture
  std::vector<WayToDraw> ways_;  // best first; empty until detected
  std::size_t way_ = 0;          // the one drawing now
  StripDeflater deflater_;       // kitty's PNGs, in strips on threads of its own
  std::unique_ptr<PictureWriter> writer_;
  DrawingPipe pipe_;                        // encodes a picture while its first bytes are written
  std::optional<PixelSize> answered_cell_;  // from the queries, for when the kernel has none
  picture::Frame frame_;
  std::string title_;        // as sent: control bytes shown visibly
  bool up_ = false;          // the picture screen is up
  bool title_sent_ = false;  // title_ is the window's title
};

}  // namespace terminal
