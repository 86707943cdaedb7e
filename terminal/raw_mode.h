// The input mode the viewer reads keys in: no echo, no line editing, Return as 13,
// Ctrl-C and Ctrl-Z still signals, output passed as it is. The saved mode is put back
// when the RawMode goes, or at any end of the process through the restore record.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

namespace terminal {

class RawMode {
 public:
  // Does nothing to the terminal until engage().
  explicit RawMode(int fd) : fd_(fd) {}
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode();

  // Saves the mode and switches to raw; false when fd is no terminal or refuses.
  // Engaging twice is harmless.
  bool engage();
  [[nodiscard]] bool active() const { return active_; }
  // Applies the raw mode again (after a stop and continue).
  void reapply();
  // A byte read from the terminal, as it was typed: the bytes that were already waiting
  // when raw mode took effect had been through the old mode's input translation (with
  // ICRNL a Return arrives as LF), and this undoes it for them. Later bytes pass as they are.
  [[nodiscard]] std::uint8_t as_typed(std::uint8_t byte);

 private:
  int fd_;
  termios saved_{};
  termios raw_{};
  bool active_ = false;
  std::size_t typed_before_ = 0;  // bytes waiting when raw mode took effect, not yet read
};

}  // namespace terminal
