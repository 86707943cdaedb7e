// Stream and terminal keyboards.
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/terminal_state.h"

namespace platform {
namespace {

// One byte, or nullopt at end of input or on an error that will not pass.
std::optional<std::uint8_t> read_byte(int fd) {
  for (;;) {
    std::uint8_t b = 0;
    const ssize_t n = ::read(fd, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      wait_readable(fd, -1);
      continue;
    }
    return std::nullopt;
  }
}

}  // namespace

std::uint8_t StreamKeyboard::read_key() {
  if (ended_) return kReturnKey;
  std::optional<std::uint8_t> b = read_byte(fd_);
  if (!b) {
    ended_ = true;
    return kReturnKey;
  }
  return *b;
}

RawMode::RawMode(int fd) : fd_(fd) {
  if (::tcgetattr(fd_, &saved_) != 0) return;
  raw_ = saved_;
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw_.c_lflag |= ISIG;
  raw_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  // Our bytes go out as they are (text already carries CR LF): no output processing,
  // which also spares the line discipline a pass over every byte of a picture.
  raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  remember_input_mode(fd_, saved_);
  active_ = ::tcsetattr(fd_, TCSADRAIN, &raw_) == 0;
  if (!active_) forget_input_mode();
}

RawMode::~RawMode() {
  if (!active_) return;
  ::tcsetattr(fd_, TCSADRAIN, &saved_);
  forget_input_mode();
}

void RawMode::reapply() {
  if (active_) ::tcsetattr(fd_, TCSADRAIN, &raw_);
}

TerminalKeyboard::TerminalKeyboard(int fd, std::function<void(SignalEvents)> on_events)
    : fd_(fd), mode_(fd), on_events_(std::move(on_events)) {}

std::uint8_t TerminalKeyboard::read_key() {
  if (!typed_ahead_.empty()) {
    const std::uint8_t k = typed_ahead_.front();
    typed_ahead_.pop_front();
    return k;
  }
  if (ended_) return kReturnKey;
  const sigset_t mask = wait_signal_mask();
  for (;;) {
    const SignalEvents events = take_signal_events();
    if (events.resumed) mode_.reapply();
    if ((events.resized || events.resumed) && on_events_) on_events_(events);
    pollfd p{fd_, POLLIN, 0};
    const int r = ::ppoll(&p, 1, nullptr, &mask);
    if (r < 0) {
      if (errno == EINTR) continue;
      ended_ = true;
      return kReturnKey;
    }
    if (r == 0) continue;
    std::optional<std::uint8_t> b = read_byte(fd_);
    if (!b) {
      ended_ = true;
      return kReturnKey;
    }
    return *b;
  }
}

bool TerminalKeyboard::key_pending() {
  if (!typed_ahead_.empty()) return true;
  if (ended_) return false;
  return wait_readable(fd_, 0);
}

}  // namespace platform
