// Static, signal-safe record of the terminal state to restore.
#include "terminal/restore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace terminal {
namespace {

// Two independent halves, the input mode and the leave bytes, are filled by normal code and
// consumed by the end and stop handlers, which write the bytes first and then reset the mode. A
// length of 0 or an fd of -1 marks a half as empty, and it is skipped.
termios saved_mode;
volatile sig_atomic_t saved_mode_fd = -1;
char leave_bytes[kLeaveBytes];
volatile sig_atomic_t leave_length = 0;
volatile sig_atomic_t leave_fd = -1;
volatile sig_atomic_t left_for_stop = 0;

void write_fully(int fd, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n <= 0) {
      // An interrupted write is retried from `done`; other failures drop the rest.
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Writes the leave sequence, if a picture is up; whether it did.
bool leave_now() {
  const sig_atomic_t n = leave_length;
  if (n <= 0 || leave_fd < 0) return false;
  // Zeroed before writing, so a second call sends nothing.
  leave_length = 0;
  write_fully(leave_fd, leave_bytes, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

void remember_input_mode(int fd, const termios& mode) {
  saved_mode = mode;
  saved_mode_fd = fd;
}

void forget_input_mode() { saved_mode_fd = -1; }

void set_leave_sequence(int fd, std::string_view bytes) {
  // While the length is 0, a signal during the copy writes no half-replaced sequence.
  leave_length = 0;
  const std::size_t n = std::min(bytes.size(), sizeof leave_bytes);
  std::memcpy(leave_bytes, bytes.data(), n);
  leave_fd = fd;
  leave_length = static_cast<sig_atomic_t>(n);
}

void clear_leave_sequence() { leave_length = 0; }

void restore_input_mode_only() {
  const int fd = saved_mode_fd;
  if (fd >= 0) ::tcsetattr(fd, TCSADRAIN, &saved_mode);
}

void suspend_terminal_now() {
  // The interrupted code may still need its errno.
  const int saved_errno = errno;
  if (leave_now()) left_for_stop = 1;
  restore_input_mode_only();
  errno = saved_errno;
}

bool take_left_for_stop() {
  const bool left = left_for_stop != 0;
  left_for_stop = 0;
  return left;
}

void restore_terminal_now() {
  const int saved_errno = errno;
  leave_now();
  restore_input_mode_only();
  // Unlike a suspend, this forgets the mode, so repeating the call changes nothing.
  saved_mode_fd = -1;
  errno = saved_errno;
}

}  // namespace terminal
