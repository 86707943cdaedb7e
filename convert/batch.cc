// The batch: workers take the next job by an atomic counter; the main thread waits for
// the ending signals and for the last worker, and draws the progress line meanwhile.
#include "convert/batch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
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

// The signals that end a run. The main thread reads them from a signalfd while the
// workers run with them blocked, so none can arrive in a worker.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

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

  // The workers never see the ending signals: the main thread reads them.
  const sigset_t ending = ending_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  const posix::UniqueFd signals(::signalfd(-1, &ending, SFD_CLOEXEC));
  // The last worker to finish says so here: a counter, not a signal, so nothing is left
  // pending for the main thread when it has already seen the end.
  const posix::UniqueFd all_done(::eventfd(0, EFD_CLOEXEC));

  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= total) break;
      const Outcome outcome = convert_job(*jobs[i], options, settings.new_mode, settings.library);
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
  for (int j = 0; j < workers_wanted; ++j) workers.emplace_back(work);

  for (;;) {
    reporter.draw();
    if (finished.load() >= total) break;
    pollfd fds[2] = {{signals.get(), POLLIN, 0}, {all_done.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);  // 100 ms between updates
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        // Interrupted: no half-written file stays behind; then end as the signal would.
        remove_temporary_files();
        reporter.clear();
        ::signal(signal, SIG_DFL);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        ::raise(signal);
        std::_Exit(128 + signal);
      }
    }
  }
  for (std::thread& t : workers) t.join();
  reporter.draw();  // the final count, always
  reporter.clear();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return failed || any_failed ? 1 : 0;
}

}  // namespace convert
