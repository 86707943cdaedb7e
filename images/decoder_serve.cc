// The forking process and its workers. The forking process is single-threaded (libvips
// starts its threads only when it works), so each fork is a whole copy of a started
// library, and a worker begins without paying for the library's start.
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

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "images/decoder_channel.h"
#include "images/image_in.h"
#include "posix/unique_fd.h"

namespace images {
namespace {

int channel_fd = -1;

// The descriptors each worker is given: its input, then its channel.
constexpr int kInputFd = 3;
constexpr int kChannelFd = 4;
constexpr int kRulesetFd = 5;  // until the sandbox is entered

// Whether a library's failure text says it ran out of memory.
bool says_no_memory(const std::string& text) {
  std::string lower = text;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("out of memory") != std::string::npos ||
         lower.find("failed to allocate") != std::string::npos ||
         lower.find("memory allocation") != std::string::npos;
}

// The worker's task, its result sent on the channel.
void do_task(const Request& request) {
  const ImageSource source{kInputFd, {}};
  try {
    if (request.task == Task::identify) {
      const Result<ImageHeader> header = read_header(source);
      if (header)
        (void)send_header(kChannelFd, *header);
      else
        (void)send_failure(kChannelFd, header.failure());
      return;
    }
    const Result<imaging::LinearImage> fitted =
        load_fitted(source, header_of(request), static_cast<Fit>(request.fit));
    if (fitted) {
      (void)send_image(kChannelFd, *fitted);
      return;
    }
    convert::Failure why = fitted.failure();
    if (says_no_memory(why.detail)) send_no_memory(kChannelFd);
    (void)send_failure(kChannelFd, why);
  } catch (const std::bad_alloc&) {
    send_no_memory(kChannelFd);
  }
}

// A worker, just forked: its descriptors put in place (every other one closed), confined,
// its task done. Never returns.
[[noreturn]] void be_worker(const Request& request, int input, int channel,
                            const ServeSettings& settings, pid_t forker) {
  // Killed with the forking process, whatever happens to it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != forker) ::_exit(1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // In place without clobbering each other: the channel first out of the way.
  const int channel_high = ::fcntl(channel, F_DUPFD, 10);
  const int ruleset_high =
      settings.readable_ruleset >= 0 ? ::fcntl(settings.readable_ruleset, F_DUPFD, 10) : -1;
  if (channel_high < 0 || ::dup2(input, kInputFd) < 0 || ::dup2(channel_high, kChannelFd) < 0 ||
      (ruleset_high >= 0 && ::dup2(ruleset_high, kRulesetFd) < 0))
    ::_exit(1);
  ::close_range(ruleset_high >= 0 ? kRulesetFd + 1 : kChannelFd + 1, ~0U, 0);
  channel_fd = kChannelFd;
  const std::string why = enter_sandbox(settings.limits, ruleset_high >= 0 ? kRulesetFd : -1);
  if (ruleset_high >= 0) ::close(kRulesetFd);
  if (!why.empty()) {
    (void)send_failure(
        kChannelFd, convert::Failure{convert::Problem::system, "no sandbox for decoding: " + why});
    ::_exit(1);
  }
  if (settings.confined_hook) settings.confined_hook();
  do_task(request);
  ::_exit(0);
}

// A request and its two descriptors from the socket; false at its end or on a malformed
// message (whose descriptors are closed).
bool receive(int socket, Request& request, posix::UniqueFd& input, posix::UniqueFd& channel,
             bool& ended) {
  ended = false;
  iovec io{&request, sizeof request};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(2 * sizeof(int))> control{};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n = 0;
  do {
    n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ended = true;
    return false;
  }
  int fds[2] = {-1, -1};
  int count = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const std::size_t bytes = c->cmsg_len - CMSG_LEN(0);
      for (std::size_t i = 0; i < bytes / sizeof(int); ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (count < 2)
          fds[count++] = fd;
        else
          ::close(fd);
      }
    }
  input.reset(fds[0]);
  channel.reset(fds[1]);
  return n == static_cast<ssize_t>(sizeof request) && count == 2 &&
         (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
}

}  // namespace

int worker_channel() { return channel_fd; }

int serve(int socket, const ServeSettings& settings) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, nullptr);
  const posix::UniqueFd children(::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!children.valid()) return 1;
  const pid_t self = ::getpid();
  std::map<pid_t, posix::UniqueFd> channels;  // each worker's channel, until it has ended
  bool open = true;
  while (open || !channels.empty()) {
    std::array<pollfd, 2> fds{{{children.get(), POLLIN, 0}, {open ? socket : -1, POLLIN, 0}}};
    // A second at most between looks for ended workers, whatever the signal does.
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return 1;
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      Request request;
      posix::UniqueFd input, channel;
      bool ended = false;
      if (receive(socket, request, input, channel, ended)) {
        const pid_t pid = ::fork();
        if (pid == 0) be_worker(request, input.get(), channel.get(), settings, self);
        if (pid < 0) {
          (void)send_failure(channel.get(), convert::Failure{convert::Problem::system,
                                                             std::string("no worker to decode: ") +
                                                                 std::strerror(errno)});
        } else {
          channels[pid] = std::move(channel);
        }
      } else if (ended) {
        // The converter is gone: so is every worker of its.
        open = false;
        for (const auto& [pid, fd] : channels) ::kill(pid, SIGKILL);
      }
    }
    {
      signalfd_siginfo info{};
      while (::read(children.get(), &info, sizeof info) > 0) {
      }
      int status = 0;
      rusage usage{};
      pid_t pid = 0;
      while ((pid = ::wait4(-1, &status, WNOHANG, &usage)) > 0) {
        const auto it = channels.find(pid);
        if (it == channels.end()) continue;
        Ending ending;
        ending.signalled = WIFSIGNALED(status);
        ending.code = ending.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
        const auto us = [](const timeval& t) {
          return static_cast<std::uint64_t>(t.tv_sec) * 1000000 +
                 static_cast<std::uint64_t>(t.tv_usec);
        };
        ending.cpu_us = us(usage.ru_utime) + us(usage.ru_stime);
        (void)send_ending(it->second.get(), ending);
        channels.erase(it);
      }
    }
  }
  return 0;
}

}  // namespace images
