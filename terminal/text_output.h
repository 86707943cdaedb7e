// The console's text output: where the program's character output goes.
//
// To a file or pipe every byte goes out exactly. To a terminal, the reset sequence ESC 'z'
// shows nothing (the machine acts on it) and TAB, CR and LF pass; every other control byte is shown
// visibly, as cat -v does (^[ for ESC, ^? for DEL, M-^[ for the C1 control U+009B), so
// no text the program prints can send a terminal a control sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "text/visible.h"

namespace terminal {

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Sends out whatever a partial sequence still holds back (at the end of the run).
  virtual void finish() {}
};

// Every byte as it is, to a file descriptor.
class RawTextOutput final : public TextOutput {
 public:
  explicit RawTextOutput(int fd) : fd_(fd) {}
  void write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

// Translates the program's bytes into safe terminal text (see text/visible.h).
using TerminalTextFilter = text::VisibleFilter;

// Any bytes as text safe to put into a window title: every control byte shown visibly.
std::string visible_title(std::string_view bytes);

// Safe text to a terminal; `text` receives what is to be shown (none of it control
// sequences), in order.
class TerminalTextOutput final : public TextOutput {
 public:
  explicit TerminalTextOutput(std::function<void(std::string_view)> text)
      : filter_(std::move(text)) {}
  void write(std::span<const std::uint8_t> bytes) override { filter_.write(bytes); }
  void finish() override { filter_.finish(); }

 private:
  TerminalTextFilter filter_;
};

}  // namespace terminal
