// The keyboard behind the console's input and status entries.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "platform/signals.h"

namespace platform {

inline constexpr std::uint8_t kReturnKey = 13;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for one key. Returns kReturnKey when input has ended.
  virtual std::uint8_t read_key() = 0;
  // Whether a key is waiting, without waiting.
  virtual bool key_pending() = 0;
};

// Keys from a file or pipe: one byte answers one picture and nothing is ever typed ahead.
// on_events runs on window resizes and continues while a key is awaited.
class StreamKeyboard final : public Keyboard {
 public:
  explicit StreamKeyboard(int fd, std::function<void(SignalEvents)> on_events = {})
      : fd_(fd), on_events_(std::move(on_events)) {}
  std::uint8_t read_key() override;
  bool key_pending() override { return false; }

 private:
  int fd_;
  std::function<void(SignalEvents)> on_events_;
  bool ended_ = false;
};

// Puts a terminal into the mode the viewer reads keys in (no echo, no line editing,
// Return as 13, Ctrl-C and Ctrl-Z still signals, output passed as it is) and puts the saved mode
// back when it goes, or at any end of the process through terminal_state.
class RawMode {
 public:
  explicit RawMode(int fd);
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode();

  bool active() const { return active_; }
  // Applies the raw mode again (after a stop and continue).
  void reapply();

 private:
  int fd_;
  termios saved_{};
  termios raw_{};
  bool active_ = false;
};

// Keys from the user's terminal, in raw mode for the run. Bytes read while the terminal
// answered a query can be handed back with push_typed_ahead and come first, in order.
class TerminalKeyboard final : public Keyboard {
 public:
  // on_events runs on window resizes and continues, while a key is awaited.
  TerminalKeyboard(int fd, std::function<void(SignalEvents)> on_events);
  std::uint8_t read_key() override;
  bool key_pending() override;

  void push_typed_ahead(std::uint8_t key) { typed_ahead_.push_back(key); }
  int fd() const { return fd_; }
  RawMode& mode() { return mode_; }

 private:
  int fd_;
  RawMode mode_;
  std::function<void(SignalEvents)> on_events_;
  std::deque<std::uint8_t> typed_ahead_;
  bool ended_ = false;
};

}  // namespace platform
