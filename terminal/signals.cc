// Signal handlers and masks.
#include "terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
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

// The parent of a process, from /proc/PID/stat ("pid (comm) state ppid ..."; the name may
// hold anything, so the fields count from its last ')'); -1 when it cannot be read.
// Async-signal-safe: open, read and close only.
pid_t parent_of(pid_t pid) {
  char path[32] = "/proc/";
  std::size_t n = 6;
  char digits[16];
  std::size_t d = 0;
  for (long v = pid; v > 0 && d < sizeof digits; v /= 10)
    digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) path[n++] = digits[--d];
  for (const char* t = "/stat"; *t != '\0'; ++t) path[n++] = *t;
  path[n] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[256];
  const ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got <= 0) return -1;
  std::size_t at = static_cast<std::size_t>(got);
  while (at > 0 && buf[at - 1] != ')') --at;
  // ") S " then the parent's number.
  at += 3;
  long parent = 0;
  bool any = false;
  for (; at < static_cast<std::size_t>(got) && buf[at] >= '0' && buf[at] <= '9'; ++at) {
    parent = parent * 10 + (buf[at] - '0');
    any = true;
  }
  return any ? static_cast<pid_t>(parent) : -1;
}

// Whether a stop would stop this process. The kernel drops the stop of a process whose
// group is orphaned, as POSIX has it: no member's parent is in another group of the same
// session, so no shell with job control is there to continue it. That is zirn leading
// its own session (xterm -e zirn, a desktop entry with Terminal=true), or started there
// by a shell without job control. The members looked at are this process and its parents
// within its group; a group that cannot be made out is taken to stop, as before.
// Async-signal-safe.
bool stop_would_happen() {
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  pid_t parent = ::getppid();
  for (int depth = 0; depth < 64; ++depth) {
    if (parent <= 0) return false;  // no parent: nobody to continue it
    const pid_t parent_group = ::getpgid(parent);
    if (parent_group < 0) return true;
    if (parent_group != group) return ::getsid(parent) == session;
    parent = parent_of(parent);
    if (parent < 0) return true;
  }
  return true;
}

void on_stop_signal(int signo) {
  // Where no stop can happen, Ctrl-Z leaves the picture and the keys' mode as they are:
  // taking them away would leave the user on a text screen in line mode, waiting for a
  // continue that never comes.
  const int saved_errno = errno;
  const bool stops = stop_would_happen();
  errno = saved_errno;
  if (!stops) return;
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

void forget_continue() {
  const sigset_t cont = signal_set({SIGCONT});
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &cont, &old);
  // Taken without waiting, and without its handler: it is blocked here.
  const timespec now{};
  while (::sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
  }
  pending_resume = 0;
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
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
