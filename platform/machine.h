// The emulated machine the program runs on: one display adapter, the console (text out,
// keys in, the screen that shows the picture) and the process end. The program reaches
// it only through machine/display and machine/console; tests may swap its parts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/console.h"
#include "platform/far_address.h"
#include "platform/keyboard.h"
#include "platform/video_adapter.h"

namespace platform {

// Where a picture is shown: the user's terminal (see terminal_screen.h).
class Screen {
 public:
  virtual ~Screen() = default;
  // Shows the frame of a picture mode; enters the picture screen first if needed.
  virtual void show(const VideoAdapter& video) = 0;
  // Takes any picture away and gives the terminal its text screen back.
  virtual void leave() = 0;
  // The window changed size or the process continued: draw the picture again if it is up.
  virtual void refresh(const VideoAdapter& video, SignalEvents events) = 0;
  // Keys read while the screen talked to the terminal go to this keyboard.
  virtual void set_keyboard(TerminalKeyboard* /*keyboard*/) {}
};

// The machine's input entries, reached by far call (segment 0x0040).
inline constexpr FarAddress kConsoleInputEntry{0x0040, 0x0006};
inline constexpr FarAddress kConsoleStatusEntry{0x0040, 0x0051};
inline constexpr std::uint16_t kKeyWaitingFlag = 0x4000;

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  VideoAdapter& video() { return video_; }

  // DOS character output (one call may carry several bytes).
  void character_output(std::span<const std::uint8_t> bytes);
  // DOS string output: the text up to its '$'.
  void string_output(std::string_view dollar_terminated);

  // A far call into the machine's entries with AX; returns AX.
  std::uint16_t far_call(FarAddress entry, std::uint16_t ax);

  // Restores the terminal and ends the process with the status's low byte.
  [[noreturn]] void terminate(int status);
  // Restores the terminal, as at any end of the run. Idempotent.
  void restore();

  // Parts tests may replace. Each takes effect from the next use.
  void use_output(std::unique_ptr<ConsoleOutput> output) { output_ = std::move(output); }
  void use_keyboard(std::unique_ptr<Keyboard> keyboard) { keyboard_ = std::move(keyboard); }
  void use_screen(std::unique_ptr<Screen> screen);
  void use_exit(std::function<void(int)> exit_handler) { exit_ = std::move(exit_handler); }

 private:
  ConsoleOutput& output();
  Keyboard& keyboard();
  void on_console_reset();
  void present_before_wait();

  VideoAdapter video_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<ConsoleOutput> output_;
  std::unique_ptr<Keyboard> keyboard_;
  TerminalKeyboard* terminal_keyboard_ = nullptr;
  std::function<void(int)> exit_;
  bool screen_chosen_ = false;
  bool after_escape_ = false;
  std::uint64_t shown_generation_ = 0;
  bool shown_once_ = false;
};

// The one machine of this process.
Machine& machine();

}  // namespace platform
