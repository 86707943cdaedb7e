// The emulated machine the program runs on: one display adapter, the console (text out,
// keys in, and the screen that shows the display) and the process end. The machine knows
// its host only through the three small interfaces below, handed to it when it is built:
// the process entry gives it the user's terminal, tests give it fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "emulator/far_address.h"
#include "emulator/video_adapter.h"
#include "picture/frame.h"

namespace emulator {

// Where the console's character output goes.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Sends out whatever a partial sequence still holds back (at the end of the run).
  virtual void finish() {}
};

// The keys behind the console's input and status entries.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for one key.
  virtual std::uint8_t read_key() = 0;
  // Whether a key is waiting, without waiting.
  virtual bool key_pending() = 0;
};

// Where the display is seen.
class Screen {
 public:
  virtual ~Screen() = default;
  // Shows a frame of a picture mode; enters the picture screen first if needed. The
  // caption says what is shown (the window's title, where the host has one).
  virtual void show(const picture::Frame& frame, std::string_view caption) = 0;
  // The console is back in its text mode: the picture is over. The host gives the text
  // screen back by the time text is shown or the run ends.
  virtual void back_in_text_mode() = 0;
};

// The host's side of the machine. output, keyboard and exit are required.
struct HostParts {
  std::unique_ptr<TextOutput> output;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<Screen> screen;  // null when nothing shows pictures (a file or pipe)
  // Masks (true) or unmasks (false) the host's asynchronous interrupts.
  std::function<void(bool masked)> mask_interrupts;
  // Ends the process with the status; must not return.
  std::function<void(int status)> exit;
};

// The machine's input entries, reached by far call (segment 0x0040).
inline constexpr FarAddress kConsoleInputEntry{0x0040, 0x0006};
inline constexpr FarAddress kConsoleStatusEntry{0x0040, 0x0051};
inline constexpr std::uint16_t kKeyWaitingFlag = 0x4000;

class EmulatedMachine {
 public:
  explicit EmulatedMachine(HostParts parts);
  EmulatedMachine(const EmulatedMachine&) = delete;
  EmulatedMachine& operator=(const EmulatedMachine&) = delete;

  VideoAdapter& video() { return video_; }

  // DOS character output (one call may carry several bytes).
  void character_output(std::span<const std::uint8_t> bytes);
  // DOS string output: the text up to its '$'.
  void string_output(std::string_view dollar_terminated);

  // A far call into the machine's entries with AX; returns AX.
  std::uint16_t far_call(FarAddress entry, std::uint16_t ax);

  void mask_interrupts(bool masked);

  // What the display shows, for the screen's caption: the program's last opened file.
  void set_caption(std::string caption) { caption_ = std::move(caption); }

  // Takes the picture down, sends what output holds back, and ends the process with the
  // status's low byte.
  [[noreturn]] void terminate(int status);

 private:
  void on_console_reset();
  void show_before_wait();

  VideoAdapter video_;
  HostParts host_;
  std::string caption_;
  picture::Frame frame_;  // the last shown, its memory the next one's
  bool after_escape_ = false;
  bool shown_once_ = false;
  std::uint64_t shown_generation_ = 0;
};

}  // namespace emulator
