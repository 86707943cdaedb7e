// The terminal screen.
#include "terminal/screen.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "posix/fd_io.h"
#include "protocols/escapes.h"
#include "terminal/raw_mode.h"
#include "terminal/restore.h"
#include "terminal/text_output.h"
#include "terminal/tmux.h"

namespace terminal {

namespace escapes = protocols::escapes;
namespace {

// How long detection waits for the replies, at most. The device attributes, answered by
// every terminal, end the wait as soon as they come; only a terminal that never answers
// costs all of it, once per run. Two seconds covers a round trip over the slowest
// ordinary links (a long SSH hop, a busy terminal) with room to spare.
constexpr int kQueryBudgetMs = 2000;
constexpr int kTmuxBudgetMs = 100;
// How long a picture through tmux waits for tmux to have drawn the pane.
constexpr int kPaneBudgetMs = 1000;
constexpr PixelSize kAssumedCell{10, 20};

std::string enter_bytes() {
  return std::string(escapes::kTitlePush) + std::string(escapes::kAlternateScreenOn) +
         std::string(escapes::kCursorHide) + std::string(escapes::kEraseDisplay);
}

// The picture screen cleared and the cursor home first: a terminal with an alternate
// screen then gives the user's text screen back as it was, and one without (GNU screen
// by default, mosh) is left clean with the cursor at the left edge, as less leaves it.
std::string text_screen_bytes() {
  return std::string(escapes::kEraseDisplay) + std::string(escapes::kCursorHome) +
         std::string(escapes::kCursorShow) + std::string(escapes::kAlternateScreenOff) +
         std::string(escapes::kTitlePop);
}

}  // namespace

bool shows_pictures(int fd, const GetEnv& getenv) {
  if (!::isatty(fd)) return false;
  const char* term = getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

TerminalScreen::TerminalScreen(int out_fd, QueryLine queries, GetEnv getenv)
    : out_fd_(out_fd), queries_(std::move(queries)), getenv_(std::move(getenv)) {}

TerminalScreen::~TerminalScreen() { end_picture_screen(); }

void TerminalScreen::send(std::string_view bytes) const {
  // A terminal that takes no more bytes has hung up: there is nothing left to show it,
  // and the hang-up signal ends the run.
  posix::write_best_effort(out_fd_, bytes);
}

TerminalSize TerminalScreen::current_size() const {
  TerminalSize s;
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    s.columns = ws.ws_col;
    s.rows = ws.ws_row;
    if (ws.ws_xpixel > 0 && ws.ws_ypixel > 0) s.pixels = PixelSize{ws.ws_xpixel, ws.ws_ypixel};
  }
  return s;
}

std::optional<QueryOutcome> TerminalScreen::ask(std::string_view bytes, int budget_ms) {
  const int in_fd = queries_.in_fd;
  if (in_fd < 0 || budget_ms <= 0) return std::nullopt;
  // Raw mode for the replies: the keyboard's for good, or ours for the queries' time.
  std::optional<RawMode> own_mode;
  if (queries_.set_raw_for_good) {
    queries_.set_raw_for_good();
  } else {
    own_mode.emplace(in_fd);
    if (!own_mode->engage()) return std::nullopt;
  }
  QueryOutcome outcome =
      ask_terminal(in_fd, queries_.out_fd, budget_ms, bytes, [this](std::uint8_t k) {
        const char c = static_cast<char>(k);
        if (queries_.pass_on_typed) queries_.pass_on_typed({&c, 1});
      });
  if (queries_.pass_on_typed && !outcome.leftover.empty()) queries_.pass_on_typed(outcome.leftover);
  // The keyboard's terminal drops late replies itself. A terminal asked only for the
  // queries' time is read by nobody afterwards: what it has sent so far must not be
  // left for the shell.
  if (!outcome.complete && !queries_.set_raw_for_good) ::tcflush(in_fd, TCIFLUSH);
  return outcome;
}

void TerminalScreen::detect() {
  // One budget for everything detection waits on.
  const auto started = std::chrono::steady_clock::now();
  const EnvironmentHints env = environment_hints(getenv_);
  const TerminalSize size = current_size();
  const bool passthrough = env.in_tmux && tmux_allows_passthrough(kTmuxBudgetMs);
  const int budget_left =
      kQueryBudgetMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
  QueryAnswers& answers = answers_;
  if (!env.in_screen) {
    const bool ask_kitty = !env.in_tmux;
    const bool ask_pixels = !size.pixels;
    if (const std::optional<QueryOutcome> outcome =
            ask(query_bytes(ask_kitty, ask_pixels), budget_left))
      answers = outcome->answers;
    // A sixel terminal is asked how large a picture it takes (xterm drops a larger one
    // whole): a second round trip, only for those, since others may take the question
    // for a scroll.
    sixel_asked_ = offers_sixel(answers) && !env.in_tmux;
    if (sixel_asked_)
      ask_sixel_limit(kQueryBudgetMs -
                      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    if (answers.cell_pixels && answers.cell_pixels->width > 0 && answers.cell_pixels->height > 0) {
      answered_cell_ = answers.cell_pixels;
    } else if (answers.window_pixels && answers.window_pixels->width > 0 &&
               answers.window_pixels->height > 0) {
      answered_cell_ = PixelSize{answers.window_pixels->width / size.columns,
                                 answers.window_pixels->height / size.rows};
    }
  }
  ways_ = ways_to_draw(env, answers, passthrough);
  // A picture through tmux must wait until tmux has drawn the pane (see draw()), which
  // takes the reply line; without one, it might never show.
  if (queries_.in_fd < 0) std::erase_if(ways_, [](const WayToDraw& w) { return w.through_tmux; });
  use_way(0);
}

void TerminalScreen::ask_sixel_limit(int budget_ms) {
  if (const std::optional<QueryOutcome> outcome = ask(
          std::string(escapes::kSixelGeometryQuery) + std::string(escapes::kDeviceAttributesQuery),
          budget_ms);
      outcome && outcome->answers.sixel_limit)
    answers_.sixel_limit = outcome->answers.sixel_limit;
}

void TerminalScreen::use_way(std::size_t index) {
  way_ = index;
  const WayToDraw& w = ways_[way_];
  writer_ = make_picture_writer(w.protocol, &deflater_);
  if (w.through_tmux) writer_ = make_tmux_passthrough(std::move(writer_));
}

bool TerminalScreen::next_way() {
  if (way_ + 1 >= ways_.size()) return false;
  use_way(way_ + 1);
  return true;
}

void TerminalScreen::show(const picture::Frame& frame, std::string_view title) {
  if (ways_.empty()) detect();
  frame_ = frame;
  std::string shown = visible_title(title);
  if (shown != title_) title_sent_ = false;
  title_ = std::move(shown);
  draw();
}

void TerminalScreen::draw() {
  draw_now();
  // A continue that came while the picture was made (a background run stopped by the
  // terminal until fg) has nothing left to draw: the picture went out after it.
  forget_continue();
}

void TerminalScreen::draw_now() {
  if (!writer_ || frame_.width == 0) return;
  const TerminalSize size = current_size();
  PixelSize cell = answered_cell_.value_or(kAssumedCell);
  if (size.pixels)
    cell = PixelSize{std::max(1, size.pixels->width / size.columns),
                     std::max(1, size.pixels->height / size.rows)};
  if (cell.width <= 0 || cell.height <= 0) cell = kAssumedCell;
  std::string bytes;
  bool entering = false;
  if (!up_) {
    entering = true;
    title_sent_ = false;
  }
  if (!title_sent_) bytes += escapes::set_window_title(title_);
  title_sent_ = true;
  up_ = true;
  // A key typed while the picture is on its way cuts it short (below); one typed before
  // it began, while the run was busy elsewhere (detecting the terminal, say), answers the
  // picture once it is whole, as the program has it.
  const bool typed_before = queries_.key_typed && queries_.key_typed();
  const StopSending& stop = typed_before ? StopSending() : queries_.key_typed;
  // Down the ways to draw until one does: the last, symbols, always does.
  for (;;) {
    const WayToDraw& way = ways_[way_];
    const Layout layout =
        compute_layout(frame_.width, frame_.height, size, cell, way.protocol, way.limit);
    // A signal may end the run in the middle of the picture's bytes: the string
    // terminator first closes any sequence left open, then the picture goes.
    set_leave_sequence(out_fd_, std::string(escapes::kStringTerminator) + leave_bytes());
    if (entering) {
      // The picture screen entered at once, in a write of its own, not held for the
      // picture's first data: from here on a signal sends the leave sequence, which
      // clears the screen it is on, and that must be the picture screen.
      send(enter_bytes());
      entering = false;
    }
    if (!way.through_tmux) {
      // Sent as it is made: the bytes before it, then the picture piece by piece. Kitty's
      // PNG is deflated on the deflater's threads, its strips written here as they come.
      // A key typed meanwhile cuts it short: the rest is not worth the wait on a slow
      // link, since the key already answers the picture. What was cut is closed, so the
      // terminal reads the next picture, or the text screen, as after a whole one.
      const Sent sent = way.protocol == Protocol::kitty
                            ? DrawingPipe::draw_here(out_fd_, bytes, *writer_, frame_, layout.width,
                                                     layout.height, layout.where, stop)
                            : pipe_.draw(out_fd_, bytes, *writer_, frame_, layout.width,
                                         layout.height, layout.where, stop);
      if (sent == Sent::cut_short) send(writer_->close_cut_short());
      if (sent != Sent::nothing) return;
      if (next_way()) continue;
      return;
    }
    const std::optional<Drawing> drawing =
        writer_->draw_parts(frame_, layout.width, layout.height, layout.where);
    if (!drawing) {
      if (next_way()) continue;
      return;
    }
    if (!wait_for_pane(bytes + drawing->prepare)) {
      // tmux did not answer: the picture might never show. The next way from here on.
      bytes.clear();
      if (next_way()) continue;
      return;
    }
    bytes.clear();  // sent before the wait
    send(drawing->picture);
    return;
  }
}

bool TerminalScreen::wait_for_pane(std::string_view before) {
  // tmux redraws its pane (after the alternate screen, an erase, a resize, a continue) on
  // its own time, while a passthrough sequence goes to the outer terminal at once: a
  // picture sent straight after the erase is wiped by the redraw that follows it. tmux
  // answers the device attributes itself, and the picture goes once that answer is in:
  // by then tmux has drawn the pane and put the outer terminal's cursor where ours is.
  const std::optional<QueryOutcome> outcome =
      ask(std::string(before) + std::string(escapes::kDeviceAttributesQuery), kPaneBudgetMs);
  return outcome && outcome->complete;
}

std::string TerminalScreen::leave_bytes() const {
  return (writer_ ? writer_->erase() : std::string()) + text_screen_bytes();
}

void TerminalScreen::back_in_text_mode() {
  // Nothing to send yet: the next picture, text, or the end of the run ends this one.
}

void TerminalScreen::end_picture_screen() {
  if (!up_) return;
  up_ = false;
  clear_leave_sequence();
  send(leave_bytes());
}

void TerminalScreen::refresh(SignalEvents events) {
  if (!up_) return;
  // A stop took the picture screen down: enter it again. A continue without a stop left
  // it up; either way the picture is drawn once.
  if (events.resumed && take_left_for_stop()) up_ = false;
  // The largest sixel picture a terminal takes may be the window's size when asked (foot,
  // xterm within its maxGraphicSize): a window grown may take a larger picture now.
  if (events.resized && sixel_asked_ && ways_[way_].protocol == Protocol::sixel) {
    ask_sixel_limit(kQueryBudgetMs);
    for (WayToDraw& w : ways_)
      if (w.protocol == Protocol::sixel) w.limit = picture_limit(w.protocol, answers_);
  }
  draw();
}

}  // namespace terminal
