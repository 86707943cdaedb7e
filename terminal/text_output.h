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
// ESC 'z' is the console's own business and shows nothing. Control bytes are shown the
// way cat -v shows them: C0 as ^X, DEL as ^?, and C1, whether raw (0x80-0x9F outside a
// UTF-8 character) or UTF-8 encoded, as M-^X. Valid UTF-8 passes as it is.
class TerminalTextFilter {
 public:
  struct Rules {
    bool swallow_reset = true;  // ESC 'z' shows nothing
    bool layout_passes = true;  // TAB, CR and LF pass (else they are shown visibly too)
  };
  explicit TerminalTextFilter(std::function<void(std::string_view)> text)
      : TerminalTextFilter(std::move(text), Rules{}) {}
  TerminalTextFilter(std::function<void(std::string_view)> text, Rules rules)
      : text_(std::move(text)), rules_(rules) {}
  void write(std::span<const std::uint8_t> bytes);
  void finish();

 private:
  void put(std::uint8_t b, std::string& out);
  void put_fresh(std::uint8_t b, std::string& out);
  void flush(std::string& out);

  std::function<void(std::string_view)> text_;
  Rules rules_;
  bool escape_ = false;  // an ESC held back: the reset sequence if 'z' follows
  std::string utf8_;     // a UTF-8 character begun
  std::size_t utf8_length_ = 0;
};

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
