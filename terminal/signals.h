// The asynchronous signals zirn handles, and the masking the program knows as
// "interrupts off".
//
// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE and SIGABRT (an
// abort: std::terminate, an uncaught exception) restore the terminal, then end the
// process as the signal does (the shell sees 128 + the signal's number). SIGTSTP restores the
// terminal and stops, unless no stop can happen (an orphaned group: then it does nothing); SIGCONT
// and SIGWINCH are recorded as events for the key wait to act on. The three event signals stay
// blocked except while the keyboard waits (wait_signal_mask), so none is ever missed.
#pragma once

#include <signal.h>

namespace terminal {

struct SignalEvents {
  bool resized = false;  // the window changed size
  bool resumed = false;  // the process continued after a stop
};

void install_signal_handlers();

// Takes and clears the events recorded since the last call.
SignalEvents take_signal_events();

// Drops a continue that came before now, recorded or still pending (blocked): what was
// drawn since it came shows what the continue would have drawn again. A run started in
// the background stops when it first sets the terminal's mode; its picture is drawn after
// fg, and that continue must not draw it a second time.
void forget_continue();

// The mask to wait under (ppoll): everything the process has, minus the event signals.
sigset_t wait_signal_mask();

// Blocks and unblocks the ending signals and window resizes.
void block_interrupts();
void unblock_interrupts();

}  // namespace terminal
