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

// Translates the program's bytes into safe terminal text for `text`. The reset sequence
// ESC 'z' is the console's own business and shows nothing.
class TerminalTextFilter {
 public:
  explicit TerminalTextFilter(std::function<void(std::string_view)> text)
      : text_(std::move(text)) {}
  void write(std::span<const std::uint8_t> bytes);
  void finish();

 private:
  enum class Held : std::uint8_t { none, escape, c2 };
  void put_visible(std::uint8_t b, std::string& out) const;
  void flush(std::string& out);

  std::function<void(std::string_view)> text_;
  Held held_ = Held::none;
};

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
