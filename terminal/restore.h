// What must be put back on the user's terminal however the run ends: the input mode saved
// before raw mode, and the bytes that take a picture off the screen. Kept in static
// storage so that a signal handler can restore it (restore_terminal_now is
// async-signal-safe).
#pragma once

#include <termios.h>

#include <cstddef>
#include <string_view>

namespace terminal {

// Remembers the mode to put back on fd when the run ends.
void remember_input_mode(int fd, const termios& mode);
void forget_input_mode();

// Bytes that leave the picture (delete images, text screen, cursor on), written to fd on
// an emergency end. Empty when no picture is up. At most kLeaveBytes (256) are kept.
inline constexpr std::size_t kLeaveBytes = 256;
void set_leave_sequence(int fd, std::string_view bytes);
void clear_leave_sequence();

// Writes the leave sequence and restores the input mode. Safe inside a signal handler;
// does nothing for what was already restored.
void restore_terminal_now();

// The same, but keeps the saved mode for raw mode to come back after a stop.
void suspend_terminal_now();
// Whether a suspend wrote the leave sequence since the last call: the picture went.
[[nodiscard]] bool take_left_for_stop();

// Puts the input mode back without forgetting it (for a stop, with raw mode coming back).
void restore_input_mode_only();

}  // namespace terminal
