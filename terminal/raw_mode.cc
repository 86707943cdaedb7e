// Raw input mode.
#include "terminal/raw_mode.h"

#include <sys/ioctl.h>

#include "terminal/restore.h"

namespace terminal {

std::uint8_t RawMode::as_typed(std::uint8_t byte) {
  if (typed_before_ == 0) return byte;
  --typed_before_;
  // The old mode turned a typed Return (CR) into LF: it is a Return.
  if (byte == '\n' && (saved_.c_iflag & ICRNL) != 0 && (saved_.c_iflag & INLCR) == 0) return '\r';
  return byte;
}

bool RawMode::engage() {
  if (active_) return true;
  if (::tcgetattr(fd_, &saved_) != 0) return false;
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
  if (!active_) {
    forget_input_mode();
    return false;
  }
  // What was typed before this went through the old mode's input translation: say how
  // much, so that it can be read as it was typed.
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0)
    typed_before_ = static_cast<std::size_t>(queued);
  return true;
}

RawMode::~RawMode() {
  if (!active_) return;
  ::tcsetattr(fd_, TCSADRAIN, &saved_);
  forget_input_mode();
}

void RawMode::reapply() {
  if (active_) ::tcsetattr(fd_, TCSADRAIN, &raw_);
}

}  // namespace terminal
