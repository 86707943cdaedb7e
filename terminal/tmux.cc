// tmux passthrough.
#include "terminal/tmux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "posix/fd_io.h"
#include "posix/unique_fd.h"
#include "terminal/escapes.h"

extern char** environ;

namespace terminal {

std::string tmux_wrap(std::string_view sequence) {
  std::string out(escapes::kTmuxPassthroughIntroducer);
  for (char c : sequence) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += escapes::kStringTerminator;
  return out;
}

bool tmux_allows_passthrough(int budget_ms) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix::UniqueFd read_end(out[0]), write_end(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char arg0[] = "tmux", arg1[] = "show-options", arg2[] = "-gv", arg3[] = "allow-passthrough";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "tmux", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (rc != 0) return false;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0 || !posix::wait_readable(read_end.get(), static_cast<int>(left))) break;
    char buf[64];
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 64) break;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return passthrough_allowed(text);
}

bool passthrough_allowed(std::string_view answer) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
    answer.remove_suffix(1);
  return answer == "on" || answer == "all";
}

}  // namespace terminal
