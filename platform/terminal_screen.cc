// The terminal screen.
#include "platform/terminal_screen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/fd_io.h"
#include "platform/image.h"
#include "platform/keyboard.h"
#include "platform/terminal_state.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// Fits a rendered frame into the terminal and writes it with the protocol detected on the first
// show. Detection runs once, and caps_ and writer_ keep its result for later draws. The window
// size is read anew at each draw, so a resize needs no second detection. up_ records whether the
// picture screen is active; drawing registers a leave sequence for a run ended by a signal, and
// leave() clears it.
constexpr int kQueryBudgetMs = 200;
constexpr int kTmuxBudgetMs = 100;
constexpr PixelSize kAssumedCell{10, 20};
// Entering switches to the alternate screen, hides the cursor and clears; leaving undoes the two
// modes in reverse order.
const std::string kEnter = "\x1b[?1049h\x1b[?25l\x1b[2J";
const std::string kLeave = "\x1b[?25h\x1b[?1049l";

}  // namespace

// Works in physical pixels and converts to the writer's pixels near the end. With 80x24 cells of
// 10x20, a 640x200 frame in kitty has an 800x480 area and factor min(1, 2) = 1, so it stays
// 640x200 at column 8, row 7, covering 64x10 cells. An empty frame gives an all-zero layout.
Layout compute_layout(int frame_width, int frame_height, const TerminalSize& size, PixelSize cell,
                      Protocol protocol) {
  Layout l;
  if (frame_width <= 0 || frame_height <= 0) return l;
  const bool symbols = is_symbols(protocol);
  const int rows =
      (symbols || protocol == Protocol::kitty) ? size.rows : std::max(1, size.rows - 1);
  // The area in physical pixels, and the size of one output pixel in physical pixels
  // (scaled by 2 so a half cell stays whole).
  const long long area_w = static_cast<long long>(size.columns) * cell.width;
  const long long area_h = static_cast<long long>(rows) * cell.height;
  // A symbols pixel is one cell wide and half a cell high: a 10x20 cell gives doubled units of 20
  // and 20.
  const long long unit_w2 = symbols ? 2LL * cell.width : 2;
  const long long unit_h2 = symbols ? cell.height : 2;

  long long w_px, h_px;  // the picture in physical pixels
  if (!symbols && area_w >= frame_width && area_h >= frame_height) {
    const long long k = std::min(area_w / frame_width, area_h / frame_height);
    w_px = frame_width * k;
    h_px = frame_height * k;
  } else {
    // Cross-multiplying compares the shapes without division. For 640x200 symbols in 800x480,
    // 160000 < 307200, so the width limits and the height becomes 800 * 200 / 640 = 250.
    if (area_w * frame_height >= area_h * frame_width) {  // the height limits
      h_px = area_h;
      w_px = area_h * frame_width / frame_height;
    } else {
      w_px = area_w;
      h_px = area_w * frame_height / frame_width;
    }
  }
  l.width = static_cast<int>(std::max(1LL, w_px * 2 / unit_w2));
  l.height = static_cast<int>(std::max(1LL, h_px * 2 / unit_h2));
  // Symbols occupy whole cells, so the physical size is recomputed from the rounded one: 250
  // pixels give 25 half cells, hence 13 cell rows or 260 pixels, centred at row 5.
  if (symbols) {
    l.width = std::min(l.width, size.columns);
    l.height = std::min(l.height, 2 * rows);
    w_px = static_cast<long long>(l.width) * cell.width;
    h_px = static_cast<long long>((l.height + 1) / 2) * cell.height;
  }
  l.where.column = static_cast<int>((area_w - w_px) / 2 / cell.width);
  l.where.row = static_cast<int>((area_h - h_px) / 2 / cell.height);
  // Rounded up, so a partly covered cell counts.
  l.where.columns = static_cast<int>((w_px + cell.width - 1) / cell.width);
  l.where.rows = static_cast<int>((h_px + cell.height - 1) / cell.height);
  return l;
}

std::unique_ptr<Screen> make_terminal_screen(int fd) {
  if (!::isatty(fd)) return nullptr;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return nullptr;
  return std::make_unique<TerminalScreen>(fd, [](const char* name) { return std::getenv(name); });
}

TerminalScreen::TerminalScreen(int out_fd, GetEnv getenv)
    : out_fd_(out_fd), getenv_(std::move(getenv)) {}

TerminalScreen::~TerminalScreen() { leave(); }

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

void TerminalScreen::detect() {
  // One budget for everything detection waits on.
  const auto started = std::chrono::steady_clock::now();
  const EnvironmentHints env = environment_hints(getenv_);
  const TerminalSize size = current_size();
  const bool passthrough = env.in_tmux && tmux_allows_passthrough(kTmuxBudgetMs);
  // The tmux check spends from the same budget; when nothing is left, the queries below are
  // skipped.
  const int budget_left =
      kQueryBudgetMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
  QueryAnswers answers;
  // Ask the terminal the keys come from; else the controlling terminal; else nothing.
  UniqueFd tty;
  // Declared after tty so that it is destroyed first, while the descriptor is still open.
  std::optional<RawMode> tty_mode;
  int in_fd = -1;
  if (keyboard_ != nullptr) {
    in_fd = keyboard_->fd();
  } else {
    tty = UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.valid()) {
      tty_mode.emplace(tty.get());
      if (tty_mode->active()) in_fd = tty.get();
    }
  }
  if (in_fd >= 0 && !env.in_screen && budget_left > 0) {
    const bool ask_kitty = !env.in_tmux;
    const bool ask_pixels = !size.pixels;
    const int out = tty.valid() ? tty.get() : out_fd_;
    QueryOutcome outcome =
        query_terminal(in_fd, out, budget_left, ask_kitty, ask_pixels, [this](std::uint8_t k) {
          // Keys typed during the query go back to the keyboard; without one they are dropped.
          if (keyboard_ != nullptr) keyboard_->push_typed_ahead(k);
        });
    answers = outcome.answers;
    late_replies_possible_ = !outcome.complete;
    if (answers.cell_pixels && answers.cell_pixels->width > 0 && answers.cell_pixels->height > 0) {
      answered_cell_ = answers.cell_pixels;
    } else if (answers.window_pixels && answers.window_pixels->width > 0 &&
               answers.window_pixels->height > 0) {
      // Integer division can give 0 for a very small answer; draw() then uses the assumed cell.
      answered_cell_ = PixelSize{answers.window_pixels->width / size.columns,
                                 answers.window_pixels->height / size.rows};
    }
    // A terminal that answered too slowly must not have its replies taken for keys.
    if (late_replies_possible_) ::tcflush(in_fd, TCIFLUSH);
  }
  caps_ = choose_capabilities(env, answers, passthrough);
  writer_ = make_picture_writer(caps_->protocol, caps_->passthrough);
}

void TerminalScreen::show(const VideoAdapter& video) {
  if (!caps_) detect();
  // The frame is kept so that refresh() can redraw it without rendering again.
  frame_ = render_frame(video);
  draw();
}

void TerminalScreen::draw() {
  if (!writer_ || frame_.width == 0) return;
  const TerminalSize size = current_size();
  PixelSize cell = answered_cell_.value_or(kAssumedCell);
  // The kernel's pixel size wins because it is read at each draw, while answered_cell_ stays as
  // detection left it.
  if (size.pixels)
    cell = PixelSize{std::max(1, size.pixels->width / size.columns),
                     std::max(1, size.pixels->height / size.rows)};
  if (cell.width <= 0 || cell.height <= 0) cell = kAssumedCell;
  const Layout layout = compute_layout(frame_.width, frame_.height, size, cell, caps_->protocol);
  std::string bytes = up_ ? std::string() : kEnter;
  bytes += writer_->draw(frame_, layout.width, layout.height, layout.where);
  up_ = true;
  // A signal may end the run in the middle of the picture's bytes: the string terminator
  // first closes any sequence left open, then the picture goes.
  set_leave_sequence(out_fd_, "\x1b\\" + leave_bytes());
  write_all(out_fd_, bytes);
}

std::string TerminalScreen::leave_bytes() const {
  return (writer_ ? writer_->erase() : std::string()) + kLeave;
}

void TerminalScreen::leave() {
  // restore() and the destructor may both come here; once the picture is down, further calls write
  // nothing.
  if (!up_) return;
  up_ = false;
  clear_leave_sequence();
  write_all(out_fd_, leave_bytes());
}

void TerminalScreen::refresh(const VideoAdapter& /*video*/, SignalEvents events) {
  if (!up_) return;
  if (events.resumed) up_ = false;  // the stop took the picture down; enter again
  draw();
}

}  // namespace platform
