// The batch: workers take the next job by an atomic counter; the main thread waits for
// the ending signals and for the last worker, and draws the progress line meanwhile; a
// fault in any thread is handled where it happens.
#include "convert/batch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "convert/convert.h"
#include "convert/output_file.h"
#include "posix/fd_io.h"
#include "posix/unique_fd.h"

namespace convert {
namespace {

constexpr std::string_view kClearLine = "\r\x1b[K";

class Reporter {
 public:
  Reporter(int fd, bool progress, std::size_t total)
      : fd_(fd), progress_(progress), total_(total), started_(std::chrono::steady_clock::now()) {}

  void lines(const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    std::string text;
    for (const std::string& m : messages) text += m + "\n";
    const std::lock_guard<std::mutex> lock(mutex_);
    if (progress_ && drawn_) text.insert(0, kClearLine);
    drawn_ = false;
    write(text);
  }
  void done_one() { done_.fetch_add(1); }
  void draw() {
    if (!progress_) return;
    const std::size_t done = done_.load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char line[160];
    std::snprintf(line, sizeof line, "\rzirn-convert: %zu/%zu files, %.1f pictures/s\x1b[K", done,
                  total_, seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    const std::lock_guard<std::mutex> lock(mutex_);
    drawn_ = true;
    write(line);
  }
  void clear() {
    if (!progress_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_) write(kClearLine);
    drawn_ = false;
  }

 private:
  void write(std::string_view text) {
    // Standard error gone: there is nobody left to tell.
    posix::write_best_effort(fd_, text);
  }
  int fd_;
  bool progress_;
  std::size_t total_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<std::size_t> done_{0};
  std::mutex mutex_;
  bool drawn_ = false;
};

// The signals whose default action ends the process and that come from outside, at any
// time. The main thread reads them from a signalfd while the workers run with them
// blocked, so none can arrive in a worker. SIGPIPE and SIGXFSZ are not among them: the
// entry ignores them, so that a failed write is reported instead.
sigset_t asynchronous_endings() {
  sigset_t set;
  sigemptyset(&set);
  const auto take = [&set](int signal) {
    // One ignored at start stays ignored (nohup, a background job's SIGINT and SIGQUIT),
    // and one with a handler keeps it.
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == SIG_DFL)
      sigaddset(&set, signal);
  };
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                           SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT})
    take(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) take(signal);
  return set;
}

// The signals a fault raises in the thread that made it, which cannot wait for the main
// thread; kill may send them too. A handler removes the temporary files, then the signal
// does what it did before: its default action, or the handler that was there (a
// sanitizer's).
constexpr std::array kFaults{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
struct sigaction before_fault[NSIG];  // each fault signal's action before the run

void on_fault(int signal, siginfo_t* info, void* context) {
  // Only what is safe in a signal handler.
  const int saved_errno = errno;
  remove_temporary_files();
  const struct sigaction& before = before_fault[signal];
  ::sigaction(signal, &before, nullptr);
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
  } else {
    // Pending until this handler returns, then delivered with its default action.
    ::raise(signal);
  }
  errno = saved_errno;
}

// Every ending signal taken over for the run, and given back as it was when the run ends.
class EndingSignals {
 public:
  EndingSignals() : asynchronous_(asynchronous_endings()) {
    pthread_sigmask(SIG_BLOCK, &asynchronous_, &mask_before_);
    fd_.reset(::signalfd(-1, &asynchronous_, SFD_CLOEXEC));
    struct sigaction handler {};
    handler.sa_sigaction = on_fault;
    handler.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&handler.sa_mask);
    for (const int signal : kFaults) {
      struct sigaction& before = before_fault[signal];
      if (::sigaction(signal, nullptr, &before) != 0) continue;
      const bool ignored = (before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN;
      if (!ignored && ::sigaction(signal, &handler, nullptr) == 0) faults_taken_.push_back(signal);
    }
  }
  ~EndingSignals() {
    for (const int signal : faults_taken_) ::sigaction(signal, &before_fault[signal], nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
  }
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  // Where the main thread reads the asynchronous ones.
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Ends the process as `signal` would (taken over only at its default action).
  [[noreturn]] static void end(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signal);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
  }

 private:
  sigset_t asynchronous_;
  sigset_t mask_before_{};
  posix::UniqueFd fd_;
  std::vector<int> faults_taken_;
};

// A stack of its own for the fault handler in a worker, so that a stack overflow is
// handled too; none when the thread has one already (a sanitizer's).
class AlternateStack {
 public:
  AlternateStack() {
    stack_t now{};
    if (::sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE) == 0) return;
    const auto size = static_cast<std::size_t>(std::max<long>(SIGSTKSZ, 64 * 1024));
    memory_ = std::make_unique_for_overwrite<char[]>(size);  // untouched until needed
    stack_t mine{};
    mine.ss_sp = memory_.get();
    mine.ss_size = size;
    if (::sigaltstack(&mine, nullptr) != 0) memory_.reset();
  }
  ~AlternateStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  std::unique_ptr<char[]> memory_;
};

}  // namespace

int run_batch(const Plan& plan, const Options& options, const BatchSettings& settings) {
  std::vector<const Job*> jobs;
  bool failed = false;
  {
    std::vector<std::string> refused;
    for (const auto& item : plan.items) {
      if (const Job* job = std::get_if<Job>(&item)) {
        jobs.push_back(job);
      } else {
        const Refusal& r = std::get<Refusal>(item);
        refused.push_back(message_line(r.name, describe(r.failure)));
        failed = true;
      }
    }
    Reporter(settings.error_fd, false, 0).lines(refused);
  }
  const std::size_t total = jobs.size();
  if (total == 0) return failed ? 1 : 0;
  Reporter reporter(settings.error_fd, settings.progress && total > 1, total);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> any_failed{false};
  std::atomic<std::size_t> finished{0};

  // The workers never see the asynchronous ending signals: the main thread reads them.
  const EndingSignals signals;
  // The last worker to finish says so here: a counter, not a signal, so nothing is left
  // pending for the main thread when it has already seen the end.
  const posix::UniqueFd all_done(::eventfd(0, EFD_CLOEXEC));

  auto work = [&] {
    const AlternateStack stack;
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= total) break;
      const Outcome outcome = convert_job(*jobs[i], options, settings.library);
      if (!outcome.converted) any_failed = true;
      reporter.lines(outcome.messages);
      reporter.done_one();
      if (finished.fetch_add(1) + 1 == total) {
        // An eventfd's first write cannot fail; were it to, the main thread's poll
        // times out and sees the count anyway.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(all_done.get(), &one, sizeof one);
      }
    }
  };
  const int workers_wanted = std::max(1, std::min<int>(settings.jobs, static_cast<int>(total)));
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(workers_wanted));
  // As many as can be had: under a limit on processes (which counts threads) the run goes
  // on with fewer, and with none it converts on this thread, its ending signals read when
  // it is done.
  try {
    for (int j = 0; j < workers_wanted; ++j) workers.emplace_back(work);
  } catch (const std::system_error&) {
    if (workers.empty()) work();
  }

  for (;;) {
    reporter.draw();
    if (finished.load() >= total) break;
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {all_done.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);  // 100 ms between updates
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signals.fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // Interrupted: no half-written file stays behind; then end as the signal would.
        remove_temporary_files();
        reporter.clear();
        EndingSignals::end(static_cast<int>(info.ssi_signo));
      }
    }
  }
  for (std::thread& t : workers) t.join();
  reporter.draw();  // the final count, always
  reporter.clear();
  return failed || any_failed ? 1 : 0;
}

}  // namespace convert
