// Wiring of this host's standard streams and terminal to the machine.
#include "host/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "posix/fd_io.h"
#include "terminal/restore.h"
#include "terminal/signals.h"

namespace host {
namespace {

const char* environment(const char* name) { return std::getenv(name); }

constexpr std::string_view kNoPicturesNote =
    "zirn: this terminal (TERM=dumb) shows no pictures; run zirn in one that does\r\n"
    "(xterm, kitty, foot, mlterm, Konsole...), or make PNGs of them: zirn-convert NAME.pic "
    "NAME.png\r\n";

class ScreenPort final : public emulator::Screen {
 public:
  explicit ScreenPort(terminal::TerminalScreen& screen) : screen_(screen) {}
  void show(const picture::Frame& frame, std::string_view caption) override {
    screen_.show(frame, caption);
  }
  void back_in_text_mode() override { screen_.back_in_text_mode(); }

 private:
  terminal::TerminalScreen& screen_;
};

// A terminal that shows no pictures (TERM=dumb) still gets each picture's key wait, as
// the program has it; the user is told once, on the text screen, why nothing shows and
// how to see the pictures. The note ends its lines with CR LF: raw mode passes our bytes
// as they are.
class NoPicturesNote final : public emulator::Screen {
 public:
  explicit NoPicturesNote(int fd) : fd_(fd) {}
  void show(const picture::Frame& /*frame*/, std::string_view /*caption*/) override {
    if (told_) return;
    told_ = true;
    posix::write_best_effort(fd_, kNoPicturesNote);
  }
  void back_in_text_mode() override {}

 private:
  int fd_;
  bool told_ = false;
};

class KeyboardPort final : public emulator::Keyboard {
 public:
  explicit KeyboardPort(terminal::Keyboard& keyboard) : keyboard_(keyboard) {}
  std::uint8_t read_key() override { return keyboard_.read_key(); }
  bool key_pending() override { return keyboard_.key_pending(); }

 private:
  terminal::Keyboard& keyboard_;
};

class TextPort final : public emulator::TextOutput {
 public:
  explicit TextPort(terminal::TextOutput& output) : output_(output) {}
  void write(std::span<const std::uint8_t> bytes) override { output_.write(bytes); }
  void finish() override { output_.finish(); }

 private:
  terminal::TextOutput& output_;
};

}  // namespace

namespace {

// A standard descriptor that is closed would be taken by the next file opened (the
// controlling terminal for the queries, say), and read or written as if it were the
// standard one. Closed standard input, with the user at a terminal, reads keys from the
// controlling terminal (raw, as any keys from a terminal); anything else gets /dev/null.
void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = fd == STDIN_FILENO ? ::open("/dev/tty", O_RDWR | O_NOCTTY) : -1;
    if (opened < 0) opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

ProcessHost::ProcessHost() {
  open_closed_standard_descriptors();
  terminal::install_signal_handlers();
  auto on_events = [this](terminal::SignalEvents e) {
    if (screen_) screen_->refresh(e);
  };
  terminal::TerminalKeyboard* terminal_keys = nullptr;
  if (::isatty(STDIN_FILENO)) {
    auto keys = std::make_unique<terminal::TerminalKeyboard>(STDIN_FILENO, on_events);
    terminal_keys = keys.get();
    keyboard_ = std::move(keys);
  } else {
    keyboard_ = std::make_unique<terminal::StreamKeyboard>(STDIN_FILENO, on_events);
  }

  if (terminal::shows_pictures(STDOUT_FILENO, environment)) {
    terminal::QueryLine line;
    if (terminal_keys != nullptr) {
      // Ask the terminal the keys come from; what is typed meanwhile stays a key.
      line.in_fd = STDIN_FILENO;
      line.out_fd = STDOUT_FILENO;
      line.set_raw_for_good = [terminal_keys] { terminal_keys->engage(); };
      line.pass_on_typed = [terminal_keys](std::string_view bytes) { terminal_keys->feed(bytes); };
      line.key_typed = [terminal_keys] { return terminal_keys->key_typed_now(); };
    } else {
      // Keys come from a pipe: ask the controlling terminal, if there is one.
      controlling_terminal_ = posix::UniqueFd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
      line.in_fd = controlling_terminal_.get();
      line.out_fd = controlling_terminal_.get();
    }
    screen_ =
        std::make_unique<terminal::TerminalScreen>(STDOUT_FILENO, std::move(line), environment);
  }

  if (::isatty(STDOUT_FILENO)) {
    output_ = std::make_unique<terminal::TerminalTextOutput>([this](std::string_view text) {
      // Text is shown on the text screen: the picture screen stays up only until then.
      if (screen_) screen_->end_picture_screen();
      // The terminal gone: the text has nowhere to go, and the hang-up ends the run.
      posix::write_best_effort(STDOUT_FILENO, text);
    });
  } else {
    output_ = std::make_unique<terminal::RawTextOutput>(STDOUT_FILENO);
  }
}

void ProcessHost::start_keys() {
  // Raw from the start, so that a key typed while the first picture loads reaches the
  // program unchanged and unechoed (Return as 13, not turned into LF by line editing).
  // Only in the terminal's foreground: a background run that only prints must not be
  // stopped for touching the mode; it takes the terminal when it first needs it.
  auto* keys = dynamic_cast<terminal::TerminalKeyboard*>(keyboard_.get());
  if (keys != nullptr && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp()) keys->engage();
}

emulator::HostParts ProcessHost::parts() {
  emulator::HostParts p;
  p.output = std::make_unique<TextPort>(*output_);
  p.keyboard = std::make_unique<KeyboardPort>(*keyboard_);
  if (screen_)
    p.screen = std::make_unique<ScreenPort>(*screen_);
  else if (::isatty(STDOUT_FILENO))
    p.screen = std::make_unique<NoPicturesNote>(STDOUT_FILENO);
  p.mask_interrupts = [](bool masked) {
    if (masked)
      terminal::block_interrupts();
    else
      terminal::unblock_interrupts();
  };
  p.exit = [this](int status) {
    // The text screen, the title and the input mode go back before the process ends.
    if (screen_) screen_->end_picture_screen();
    terminal::restore_terminal_now();
    std::exit(status);
  };
  return p;
}

}  // namespace host
