// The batch: workers take the next input by an atomic counter; the main thread waits for
// signals and draws the progress line while they work.
#include "convert/batch.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert.h"
#include "convert/output_file.h"
#include "posix/fd_io.h"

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
    if (!posix::write_all(fd_, text)) return;
  }
  int fd_;
  bool progress_;
  std::size_t total_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<std::size_t> done_{0};
  std::mutex mutex_;
  bool drawn_ = false;
};

// The outputs already taken in this batch.
class Claims {
 public:
  std::optional<std::string> claim(const std::string& output, const std::string& input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto [at, fresh] = taken_.emplace(output, input);
    if (fresh) return std::nullopt;
    return output + " is already the output of " + at->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> taken_;
};

// The signals that end a run, and the one the last worker sends the main thread so that
// it stops waiting at once.
constexpr int kAllDone = SIGUSR2;
sigset_t waited_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP, kAllDone}) sigaddset(&set, s);
  return set;
}

}  // namespace

int run_batch(const Options& options, const BatchSettings& settings) {
  const std::size_t total = options.inputs.size();
  Reporter reporter(settings.error_fd, settings.progress && total > 1, total);
  Claims claims;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<std::size_t> finished{0};

  // The workers never see the ending signals: the main thread waits for them.
  const sigset_t waited = waited_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &waited, &before);
  const pthread_t main_thread = pthread_self();

  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= total) break;
      const std::string& input = options.inputs[i];
      Target target;
      if (options.folder.empty())
        target.path = options.output;
      else
        target.folder = options.folder;
      ClaimOutput claim;
      if (!options.folder.empty())
        claim = [&](const std::string& output) { return claims.claim(output, input); };
      const Outcome outcome = convert_file(input, target, options, settings.new_mode, claim);
      if (!outcome.converted) failed = true;
      reporter.lines(outcome.messages);
      reporter.done_one();
      if (finished.fetch_add(1) + 1 == total) pthread_kill(main_thread, kAllDone);
    }
  };
  const int jobs = std::max(1, std::min<int>(settings.jobs, static_cast<int>(total)));
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) workers.emplace_back(work);

  for (;;) {
    reporter.draw();
    if (finished.load() >= total) break;
    timespec wait{0, 100 * 1000 * 1000};  // 100 ms between updates
    siginfo_t info;
    const int signal = ::sigtimedwait(&waited, &info, &wait);
    if (signal > 0 && signal != kAllDone) {
      // Interrupted: no half-written file stays behind; then end as the signal would.
      remove_temporary_files();
      reporter.clear();
      ::signal(signal, SIG_DFL);
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      ::raise(signal);
      std::_Exit(128 + signal);
    }
  }
  for (std::thread& t : workers) t.join();
  reporter.clear();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return failed ? 1 : 0;
}

}  // namespace convert
