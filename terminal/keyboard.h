// Keys from this host: a file or pipe, or the user's terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "terminal/raw_mode.h"
#include "terminal/reply.h"
#include "terminal/signals.h"

namespace terminal {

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

// Keys from the user's terminal, in raw mode from the first use on. Bytes read while the
// terminal answered a query can be handed back with feed() and come first, in order. Replies to
// zirn's queries that come later, however late, are recognised and dropped: they are never keys. A
// lone Escape stays a key once nothing follows it within kReplyGapMs.
class TerminalKeyboard final : public Keyboard {
 public:
  // on_events runs on window resizes and continues, while a key is awaited.
  TerminalKeyboard(int fd, std::function<void(SignalEvents)> on_events);
  std::uint8_t read_key() override;
  bool key_pending() override;

  // Whether a key has been typed, reading what the terminal has sent but never waiting,
  // not even for the rest of a reply begun: for a picture on its way to ask between
  // writes.
  [[nodiscard]] bool key_typed_now();
  // Puts the terminal into raw mode now (reading keys does it too).
  void engage() { mode_.engage(); }
  // Bytes someone else read from this terminal (the detection), taken as if read here:
  // keys typed meanwhile, or the start of a reply whose rest is still to come.
  void feed(std::string_view bytes);

 private:
  // Reads what the terminal has sent into the filter; false at the end of input.
  bool take_input();

  int fd_;
  RawMode mode_;
  std::function<void(SignalEvents)> on_events_;
  std::deque<std::uint8_t> typed_ahead_;
  ReplyCollector replies_;
  bool ended_ = false;
};

// How long the rest of an Escape may take to come before the Escape counts as a key (a
// terminal writes a reply at once).
inline constexpr int kReplyGapMs = 100;
// How long the rest of a sequence begun (ESC and an introducer) may take, over a slow
// link, before what came of it is dropped.
inline constexpr int kSequenceGapMs = 2000;

}  // namespace terminal
