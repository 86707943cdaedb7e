// Signal handlers and masks.
#include "terminal/signals.h"

#include <unistd.h>

#include <initializer_list>

#include "terminal/restore.h"

namespace terminal {
namespace {

volatile sig_atomic_t pending_resize = 0;
volatile sig_atomic_t pending_resume = 0;
bool installed = false;

// The signals that end a process by default: each puts the terminal back first, then
// ends the process as the signal would have (a core for SIGQUIT and SIGABRT). SIGABRT
// covers std::terminate and a failed allocation nobody caught.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGPIPE, SIGABRT};

// The signal's default action, for real: its handler reset and the signal unblocked just
// for this. Returns (with the signal unblocked) only when that action lets the process go
// on; `only` is then the set of that one signal.
void take_default_action(int signo, sigset_t& only) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signo, &dfl, nullptr);
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signo);
}

void on_end_signal(int signo) {
  restore_terminal_now();
  sigset_t only;
  take_default_action(signo, only);
  ::_exit(128 + signo);  // a signal whose default is not to end (cannot happen for these)
}

void on_stop_signal(int signo) {
  suspend_terminal_now();
  sigset_t only;
  take_default_action(signo, only);  // stopped here
  // Continued. The SIGCONT that did it is blocked until the next wait, which records it
  // then: the one resume event, whether or not a stop came first.
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  struct sigaction again {};
  again.sa_handler = on_stop_signal;
  sigfillset(&again.sa_mask);
  ::sigaction(signo, &again, nullptr);
}

void on_event_signal(int signo) {
  if (signo == SIGWINCH) pending_resize = 1;
  if (signo == SIGCONT) pending_resume = 1;
}

void install(int signo, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigfillset(&sa.sa_mask);  // one handler at a time
  ::sigaction(signo, &sa, nullptr);
}

sigset_t signal_set(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

sigset_t event_signals() { return signal_set({SIGWINCH, SIGCONT, SIGTSTP}); }
sigset_t interrupt_signals() { return signal_set({SIGINT, SIGTERM, SIGHUP, SIGWINCH}); }

}  // namespace

void install_signal_handlers() {
  if (installed) return;
  installed = true;
  const sigset_t events = event_signals();
  ::sigprocmask(SIG_BLOCK, &events, nullptr);
  for (int signo : kEndingSignals) {
    // One the process was started with ignored (nohup's SIGHUP) stays ignored.
    struct sigaction old {};
    if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    install(signo, on_end_signal);
  }
  install(SIGTSTP, on_stop_signal);
  install(SIGCONT, on_event_signal);
  install(SIGWINCH, on_event_signal);
}

SignalEvents take_signal_events() {
  sigset_t events = event_signals(), old;
  ::sigprocmask(SIG_BLOCK, &events, &old);
  SignalEvents e{pending_resize != 0, pending_resume != 0};
  pending_resize = 0;
  pending_resume = 0;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return e;
}

sigset_t wait_signal_mask() {
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  sigdelset(&mask, SIGWINCH);
  sigdelset(&mask, SIGCONT);
  sigdelset(&mask, SIGTSTP);
  return mask;
}

void block_interrupts() {
  const sigset_t set = interrupt_signals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void unblock_interrupts() {
  sigset_t set = interrupt_signals();
  if (installed) sigdelset(&set, SIGWINCH);  // resizes wait for the key wait
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace terminal
