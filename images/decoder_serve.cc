// The forking process and its workers. The forking process is single-threaded (libvips
// starts its threads only when it works), so each fork is a whole copy of a started
// library. A worker is kept for the next request when it is done, so that neither a fork
// nor the library's first use in a fresh process (its heap, its tables) is paid for each
// input: a fresh process for each made a run of small JPEGs twice as slow.
#include "images/decoder_serve.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "images/decoder_channel.h"
#include "images/image_in.h"
#include "posix/unique_fd.h"

namespace images {
namespace {

int channel_fd = -1;

// The descriptors each worker holds for its life: its socket to the forking process,
// then the readable folders' ruleset until the sandbox is entered. An input's own
// descriptors come on that socket with each request, and are closed after it.
constexpr int kControlFd = 3;
constexpr int kRulesetFd = 4;

// Whether a library's failure text says it ran out of memory.
bool says_no_memory(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("out of memory") != std::string::npos ||
         lower.find("failed to allocate") != std::string::npos ||
         lower.find("memory allocation") != std::string::npos;
}

// One task, its result sent on `channel`.
void do_task(const Request& request, int input, int channel) {
  const ImageSource source{input, {}};
  try {
    if (request.task == Task::identify) {
      const Result<ImageHeader> header = read_header(source);
      if (header)
        (void)send_header(channel, *header);
      else
        (void)send_failure(channel, header.failure());
      return;
    }
    const Result<imaging::LinearImage> fitted =
        load_fitted(source, header_of(request), static_cast<Fit>(request.fit));
    if (fitted) {
      (void)send_image(channel, *fitted);
      return;
    }
    convert::Failure why = fitted.failure();
    if (says_no_memory(why.detail)) send_no_memory(channel);
    (void)send_failure(channel, why);
  } catch (const std::bad_alloc&) {
    send_no_memory(channel);
  }
}

// A worker, just forked: its socket put in place (every other descriptor closed),
// confined, then its tasks done one by one as they come until the socket closes. After
// each it closes the input and its end of the channel and says so with one byte. Never
// returns.
[[noreturn]] void be_worker(int control, const ServeSettings& settings, pid_t forker) {
  // Killed with the forking process, whatever happens to it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != forker) ::_exit(1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // In place without clobbering each other: both first out of the way.
  const int control_high = ::fcntl(control, F_DUPFD, 10);
  const int ruleset_high =
      settings.readable_ruleset >= 0 ? ::fcntl(settings.readable_ruleset, F_DUPFD, 10) : -1;
  if (control_high < 0 || ::dup2(control_high, kControlFd) < 0 ||
      (ruleset_high >= 0 && ::dup2(ruleset_high, kRulesetFd) < 0))
    ::_exit(1);
  ::close_range(ruleset_high >= 0 ? kRulesetFd + 1 : kControlFd + 1, ~0U, 0);
  const std::string why = enter_sandbox(settings.limits, ruleset_high >= 0 ? kRulesetFd : -1);
  if (ruleset_high >= 0) ::close(kRulesetFd);
  bool ended = false;
  while (!ended) {
    Request request;
    posix::UniqueFd input, channel;
    if (!receive_request(kControlFd, request, input, channel, ended)) continue;
    if (!why.empty()) {
      (void)send_failure(channel.get(), convert::Failure{convert::Problem::system,
                                                         "no sandbox for decoding: " + why});
      ::_exit(1);
    }
    channel_fd = channel.get();
    if (settings.confined_hook) settings.confined_hook();
    do_task(request, input.get(), channel.get());
    channel_fd = -1;
    input.reset();
    channel.reset();
    const char done = 'D';
    if (::write(kControlFd, &done, 1) != 1) ::_exit(1);
  }
  ::_exit(0);
}

std::uint64_t microseconds(const timeval& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000 + static_cast<std::uint64_t>(t.tv_usec);
}

// The CPU time process `pid` has used, or 0 when it cannot be read.
std::uint64_t cpu_us_of(pid_t pid) {
  clockid_t clock{};
  timespec t{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000 +
         static_cast<std::uint64_t>(t.tv_nsec) / 1000;
}

// The workers, one per request under way at most: each lives on from input to input, so
// that neither a fork nor the library's first use is paid for each; its CPU limit is set
// anew for each input. A worker that ends (a crash, a limit) is that input's failure,
// and the next request gets a fresh one.
class Workers {
 public:
  explicit Workers(const ServeSettings& settings) : settings_(settings), self_(::getpid()) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() = default;

  // Forks an idle worker, when none is idle; why it could not, or empty.
  std::string prepare() {
    for (const Worker& w : workers_)
      if (!w.channel.valid()) return {};
    std::array<int, 2> pair{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair.data()) != 0)
      return std::strerror(errno);
    posix::UniqueFd ours(pair[0]);
    const posix::UniqueFd theirs(pair[1]);
    const pid_t pid = ::fork();
    if (pid == 0) be_worker(theirs.get(), settings_, self_);
    if (pid < 0) return std::strerror(errno);
    workers_.push_back(Worker{pid, std::move(ours), {}, 0, {}});
    return {};
  }

  // Gives a request to an idle worker, with its input and the channel (whose far end is
  // the worker's; this end is kept for how the task ended).
  // A worker that cannot be started (the process limit reached, say) is the library not
  // starting for that input, with the kernel's reason.
  void hand(const Request& request, int input, posix::UniqueFd channel) {
    const std::string unforked = prepare();
    Worker* idle = nullptr;
    for (Worker& w : workers_)
      if (!w.channel.valid()) idle = &w;
    if (idle == nullptr) {
      (void)send_failure(channel.get(),
                         convert::Failure{convert::Problem::no_library,
                                          "a decoding worker did not start: " + unforked});
      return;
    }
    idle->start_us = cpu_us_of(idle->pid);
    idle->started = std::chrono::steady_clock::now();
    std::string why = limit_cpu(idle->pid, idle->start_us, settings_.limits.cpu_seconds);
    if (why.empty() && !send_request(idle->control.get(), request, input, channel.get()))
      why = std::string("no worker to decode: ") + std::strerror(errno);
    if (!why.empty()) {
      (void)send_failure(channel.get(), convert::Failure{convert::Problem::system, why});
      return;
    }
    idle->channel = std::move(channel);
  }

  [[nodiscard]] bool any_busy() const {
    for (const Worker& w : workers_)
      if (w.channel.valid()) return true;
    return false;
  }

  void add_to_poll(std::vector<pollfd>& fds) const {
    for (const Worker& w : workers_) fds.push_back({w.control.get(), POLLIN, 0});
  }

  // Each worker's note that its task is done: the task's clean ending sent after its reply.
  void read_done(const std::vector<pollfd>& fds) {
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      for (Worker& w : workers_) {
        if (w.control.get() != fds[i].fd) continue;
        char done = 0;
        if (::read(w.control.get(), &done, 1) != 1 || !w.channel.valid()) break;
        Ending ending;
        const std::uint64_t now = cpu_us_of(w.pid);
        ending.cpu_us = now > w.start_us ? now - w.start_us : 0;
        ending.wall_us = w.waited_us();
        (void)send_ending(w.channel.get(), ending);
        w.channel.reset();
      }
    }
  }

  // The workers that have ended: each one's task ended with it.
  void reap() {
    int status = 0;
    rusage usage{};
    pid_t pid = 0;
    while ((pid = ::wait4(-1, &status, WNOHANG, &usage)) > 0) {
      const auto it = std::find_if(workers_.begin(), workers_.end(),
                                   [pid](const Worker& w) { return w.pid == pid; });
      if (it == workers_.end()) continue;
      if (it->channel.valid()) {
        Ending ending;
        ending.signalled = WIFSIGNALED(status);
        ending.code = ending.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        const std::uint64_t used = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
        ending.cpu_us = used > it->start_us ? used - it->start_us : 0;
        ending.wall_us = it->waited_us();
        (void)send_ending(it->channel.get(), ending);
      }
      workers_.erase(it);
    }
  }

  // A worker a second past its input's CPU limit (it took SIGXCPU and went on), or at its
  // wall-clock limit: killed.
  void stop_overrun() const {
    const auto seconds = static_cast<std::uint64_t>(settings_.limits.cpu_seconds);
    const std::uint64_t most = (seconds + 1) * 1000000;
    const std::uint64_t wall = seconds * kWallPerCpuSecond * 1000000;
    for (const Worker& w : workers_)
      if (w.channel.valid() && (cpu_us_of(w.pid) >= w.start_us + most || w.waited_us() >= wall))
        ::kill(w.pid, SIGKILL);
  }

  void kill_all() const {
    for (const Worker& w : workers_) ::kill(w.pid, SIGKILL);
  }

  void reap_all() {
    while (!workers_.empty()) {
      int status = 0;
      if (::waitpid(workers_.back().pid, &status, 0) < 0 && errno == EINTR) continue;
      workers_.pop_back();
    }
  }

 private:
  struct Worker {
    pid_t pid;
    posix::UniqueFd control;
    posix::UniqueFd channel;                          // while it has a task
    std::uint64_t start_us;                           // its CPU time when that task began
    std::chrono::steady_clock::time_point started{};  // and the time
    [[nodiscard]] std::uint64_t waited_us() const {
      return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
    }
  };

  const ServeSettings& settings_;
  const pid_t self_;
  std::vector<Worker> workers_;
};

}  // namespace

int worker_channel() { return channel_fd; }

int serve(int socket, const ServeSettings& settings) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, nullptr);
  const posix::UniqueFd children(::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!children.valid()) return 1;
  Workers workers(settings);
  // One worker ready before the first request: its fork and sandbox off the path (one
  // that cannot be had is tried again, and said, at the first request).
  (void)workers.prepare();
  bool open = true;
  while (open || workers.any_busy()) {
    std::vector<pollfd> fds = {{children.get(), POLLIN, 0}, {open ? socket : -1, POLLIN, 0}};
    workers.add_to_poll(fds);
    // A quarter of a second at most between looks at ended workers and CPU clocks,
    // whatever the signal does.
    if (::poll(fds.data(), fds.size(), 250) < 0 && errno != EINTR) return 1;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      Request request;
      posix::UniqueFd input, channel;
      bool ended = false;
      if (receive_request(socket, request, input, channel, ended)) {
        workers.hand(request, input.get(), std::move(channel));
      } else if (ended) {
        // The converter is gone: so is every worker of its.
        open = false;
        workers.kill_all();
      }
    }
    workers.read_done(fds);
    {
      signalfd_siginfo info{};
      while (::read(children.get(), &info, sizeof info) > 0) {
      }
    }
    workers.reap();
    workers.stop_overrun();
  }
  workers.kill_all();
  workers.reap_all();
  return 0;
}

}  // namespace images
