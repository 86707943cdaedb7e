// Stream and terminal keyboards.
#include "terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "posix/fd_io.h"

namespace terminal {
namespace {

// One byte, or nullopt at end of input or on an error that will not pass.
std::optional<std::uint8_t> read_byte(int fd) {
  for (;;) {
    std::uint8_t b = 0;
    const ssize_t n = ::read(fd, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!posix::wait_readable(fd, -1)) return std::nullopt;
      continue;
    }
    return std::nullopt;
  }
}

enum class Wait { readable, acted, failed };

// Waits for fd to be readable with the event signals let through; returns `acted` once
// it has acted on events that came meanwhile (which may have read keys from fd, as the
// screen's questions to the terminal do), `failed` when the wait itself failed.
Wait wait_for_input(int fd, RawMode* mode, const std::function<void(SignalEvents)>& on_events) {
  const sigset_t mask = wait_signal_mask();
  for (;;) {
    const SignalEvents events = take_signal_events();
    if (events.resumed && mode != nullptr) mode->reapply();
    if ((events.resized || events.resumed) && on_events) {
      on_events(events);
      return Wait::acted;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::ppoll(&p, 1, nullptr, &mask);
    if (r > 0) return Wait::readable;
    if (r < 0 && errno != EINTR) return Wait::failed;
  }
}

// The next key from fd; Return once input has ended (and for good after that).
std::uint8_t next_key(int fd, RawMode* mode, const std::function<void(SignalEvents)>& on_events,
                      bool& ended) {
  if (ended) return kReturnKey;
  Wait w = Wait::acted;
  while (w == Wait::acted) w = wait_for_input(fd, mode, on_events);
  std::optional<std::uint8_t> b;
  if (w == Wait::readable) b = read_byte(fd);
  if (!b) {
    ended = true;
    return kReturnKey;
  }
  return *b;
}

}  // namespace

std::uint8_t StreamKeyboard::read_key() { return next_key(fd_, nullptr, on_events_, ended_); }

TerminalKeyboard::TerminalKeyboard(int fd, std::function<void(SignalEvents)> on_events)
    : fd_(fd),
      mode_(fd),
      on_events_(std::move(on_events)),
      replies_([this](std::uint8_t k) { typed_ahead_.push_back(k); }) {}

void TerminalKeyboard::feed(std::string_view bytes) {
  std::string as_typed(bytes);
  for (char& c : as_typed) c = static_cast<char>(mode_.as_typed(static_cast<std::uint8_t>(c)));
  replies_.feed(as_typed);
}

bool TerminalKeyboard::take_input() {
  std::uint8_t buf[256];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) buf[i] = mode_.as_typed(buf[i]);
      replies_.feed(
          std::string_view(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

std::uint8_t TerminalKeyboard::read_key() {
  mode_.engage();
  for (;;) {
    if (!typed_ahead_.empty()) {
      const std::uint8_t k = typed_ahead_.front();
      typed_ahead_.pop_front();
      return k;
    }
    if (ended_) return kReturnKey;
    if (replies_.holding()) {
      // An Escape typed, or a sequence begun: an Escape's rest comes at once or it was a
      // key; a sequence's rest may take longer (a slow link), and is dropped if it never
      // comes.
      if (!posix::wait_readable(fd_,
                                replies_.holding_escape_only() ? kReplyGapMs : kSequenceGapMs)) {
        replies_.release_as_keys();
        continue;
      }
    } else if (const Wait w = wait_for_input(fd_, &mode_, on_events_); w != Wait::readable) {
      // Keys the screen read while it acted come first.
      if (w == Wait::failed) ended_ = true;
      continue;
    }
    if (!take_input()) {
      ended_ = true;
      replies_.release_as_keys();
    }
  }
}

bool TerminalKeyboard::key_typed_now() {
  if (!typed_ahead_.empty()) return true;
  if (ended_ || !posix::wait_readable(fd_, 0)) return false;
  if (!take_input()) {
    ended_ = true;
    replies_.release_as_keys();
  }
  return !typed_ahead_.empty();
}

bool TerminalKeyboard::key_pending() {
  mode_.engage();
  for (;;) {
    if (!typed_ahead_.empty()) return true;
    if (ended_) return false;
    // Never waits for a key; only for the rest of a reply already begun.
    const bool holding = replies_.holding();
    const int gap = !holding ? 0 : replies_.holding_escape_only() ? kReplyGapMs : kSequenceGapMs;
    if (!posix::wait_readable(fd_, gap)) {
      if (!holding) return false;
      replies_.release_as_keys();
      continue;
    }
    if (!take_input()) {
      ended_ = true;
      replies_.release_as_keys();
    }
  }
}

}  // namespace terminal
