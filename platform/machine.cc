// Wiring of the emulated machine to this host's standard streams.
#include "platform/machine.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/signals.h"
#include "platform/terminal_screen.h"
#include "platform/terminal_state.h"

namespace platform {

// Connects console calls to the host's standard streams, building the output, keyboard and screen
// on first use. Text goes out as it is scanned for ESC z, which resets the CRT setting and takes
// the picture away. A picture goes up when the program asks for a key, and signal events passed on
// by the keyboard refresh it. restore() undoes the terminal changes at termination and again at
// destruction.
Machine::Machine() = default;
Machine::~Machine() { restore(); }

Machine& machine() {
  static Machine instance;
  return instance;
}

void Machine::use_screen(std::unique_ptr<Screen> screen) {
  screen_ = std::move(screen);
  screen_chosen_ = true;
  // The keyboard may exist already, so a screen chosen later still gets it.
  if (screen_ && terminal_keyboard_) screen_->set_keyboard(terminal_keyboard_);
}

ConsoleOutput& Machine::output() {
  if (!output_) {
    if (!screen_chosen_) use_screen(make_terminal_screen(STDOUT_FILENO));
    install_signal_handlers();
    if (::isatty(STDOUT_FILENO))
      output_ = std::make_unique<TerminalConsoleOutput>(STDOUT_FILENO);
    else
      output_ = std::make_unique<RawConsoleOutput>(STDOUT_FILENO);
  }
  return *output_;
}

Keyboard& Machine::keyboard() {
  if (!keyboard_) {
    if (!screen_chosen_) use_screen(make_terminal_screen(STDOUT_FILENO));
    install_signal_handlers();
    auto on_events = [this](SignalEvents e) {
      if (screen_) screen_->refresh(video_, e);
    };
    if (::isatty(STDIN_FILENO)) {
      auto kb = std::make_unique<TerminalKeyboard>(STDIN_FILENO, on_events);
      terminal_keyboard_ = kb.get();
      if (screen_) screen_->set_keyboard(terminal_keyboard_);
      keyboard_ = std::move(kb);
    } else {
      keyboard_ = std::make_unique<StreamKeyboard>(STDIN_FILENO, on_events);
    }
  }
  return *keyboard_;
}

void Machine::character_output(std::span<const std::uint8_t> bytes) {
  // The console acts on its reset sequence once the text before it is out.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // after_escape_ outlives the call, so an ESC ending one call and a 'z' opening the next still
    // count as a reset.
    const bool reset = after_escape_ && bytes[i] == 'z';
    after_escape_ = bytes[i] == 0x1B;
    if (!reset) continue;
    output().write(bytes.subspan(start, i + 1 - start));
    start = i + 1;
    on_console_reset();
  }
  if (start < bytes.size()) output().write(bytes.subspan(start));
}

void Machine::string_output(std::string_view dollar_terminated) {
  // Without a '$', find gives npos and substr keeps the whole text.
  const std::size_t end = dollar_terminated.find('$');
  const std::string_view text = dollar_terminated.substr(0, end);
  character_output(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                 text.size()));
}

void Machine::on_console_reset() {
  video_.reset_crtc();
  if (screen_) screen_->leave();
}

void Machine::present_before_wait() {
  if (!screen_) return;
  const bool picture_mode = video_.crtc().registers() != console_crtc_setting();
  if (!picture_mode) return;
  // Key reads with an unchanged generation skip the redraw; shown_once_ lets the first picture
  // through even at generation 0.
  if (shown_once_ && shown_generation_ == video_.generation()) return;
  screen_->show(video_);
  shown_generation_ = video_.generation();
  shown_once_ = true;
}

std::uint16_t Machine::far_call(FarAddress entry, std::uint16_t ax) {
  if (entry == kConsoleInputEntry) {
    keyboard();  // the keyboard first: the screen may read replies through it
    present_before_wait();
    return keyboard().read_key();
  }
  if (entry == kConsoleStatusEntry) {
    // The high byte of AX selects the function: 0x02FF asks for the key status, while 0x01FF comes
    // back unchanged.
    if ((ax >> 8) != 2) return ax;
    return keyboard().key_pending() ? kKeyWaitingFlag : 0;
  }
  return ax;
}

void Machine::restore() {
  if (output_) output_->finish();
  if (screen_) screen_->leave();
  // The screen holds a raw pointer to this keyboard, so both copies of it are cleared before the
  // next use.
  keyboard_.reset();
  terminal_keyboard_ = nullptr;
  if (screen_) screen_->set_keyboard(nullptr);
  restore_terminal_now();
}

void Machine::terminate(int status) {
  restore();
  // A handler that returns still ends in std::exit, which keeps the noreturn promise.
  if (exit_) exit_(status & 0xFF);
  std::exit(status & 0xFF);
}

}  // namespace platform
