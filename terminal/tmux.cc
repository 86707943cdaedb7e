// Getting control strings through tmux to the terminal it runs in: the DCS tmux; wrapper
// with its escapes doubled, and asking tmux whether it lets them through.
#include "terminal/tmux.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "posix/fd_io.h"
#include "posix/unique_fd.h"
#include "protocols/escapes.h"

// Rewrites a writer's output so that its control strings reach the terminal outside tmux, while
// cursor moves and other plain bytes stay for tmux to act on. The scan splits the bytes into plain
// stretches and runs of adjacent control strings, and each run is wrapped whole or string by
// string depending on its size. A decorating writer applies this to both parts of a drawing and to
// the erase bytes. Separately, a short-lived tmux process is asked for its passthrough option, and
// its output is judged by text alone.
extern char** environ;

namespace terminal {

namespace escapes = protocols::escapes;

std::string tmux_wrap(std::string_view sequence) {
  std::string out(escapes::kTmuxPassthroughIntroducer);
  for (char c : sequence) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += escapes::kStringTerminator;
  return out;
}

namespace {

// The end of the control string (DCS, APC, OSC...) at `at`: past its ST, or its BEL.
std::size_t string_end(std::string_view bytes, std::size_t at) {
  // Starts past the two introducer bytes, so the result is at least at + 2 and the caller's scan
  // moves on. An unterminated string runs to the end of the input.
  for (std::size_t i = at + 2; i < bytes.size(); ++i) {
    if (bytes[i] == '\a') return i + 1;
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '\\') return i + 2;
  }
  return bytes.size();
}

bool starts_string(std::string_view bytes, std::size_t at) {
  return bytes[at] == '\x1b' && at + 1 < bytes.size() &&
         std::string_view("P_]^X").find(bytes[at + 1]) != std::string_view::npos;
}

// Consecutive control strings, in one passthrough sequence when tmux takes that much,
// else each in its own.
std::string wrap_run(std::string_view run, const std::vector<std::size_t>& ends) {
  std::size_t escapes_in = 0;
  // Doubling adds one byte per ESC, so the limit is compared with the size after doubling: 100
  // bytes holding 4 escapes count as 104.
  for (char c : run) escapes_in += c == '\x1b';
  if (run.size() + escapes_in < kTmuxSequenceLimit) return tmux_wrap(run);
  std::string out;
  std::size_t from = 0;
  // The ends are offsets from the run's start, in rising order, the last being the run's size, so
  // the pieces cover it without gaps.
  for (std::size_t end : ends) {
    out += tmux_wrap(run.substr(from, end - from));
    from = end;
  }
  return out;
}

}  // namespace

std::string wrap_for_outer_terminal(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    // A lone ESC as the last byte also counts as plain and is copied through.
    if (!starts_string(bytes, at)) {
      out += bytes[at++];
      continue;
    }
    const std::size_t run_start = at;
    std::vector<std::size_t> ends;
    while (at < bytes.size() && starts_string(bytes, at)) {
      at = string_end(bytes, at);
      ends.push_back(at - run_start);
    }
    out += wrap_run(bytes.substr(run_start, at - run_start), ends);
  }
  return out;
}

namespace {

class TmuxPassthrough final : public PictureWriter {
 public:
  explicit TmuxPassthrough(std::unique_ptr<PictureWriter> inner) : inner_(std::move(inner)) {}
  std::optional<Drawing> draw_parts(const picture::Frame& frame, int width, int height,
                                    const Placement& where) const override {
    std::optional<Drawing> d = inner_->draw_parts(frame, width, height, where);
    if (!d) return d;
    d->prepare = wrap_for_outer_terminal(d->prepare);
    d->picture = wrap_for_outer_terminal(d->picture);
    return d;
  }
  std::string erase() const override { return wrap_for_outer_terminal(inner_->erase()); }

 private:
  std::unique_ptr<PictureWriter> inner_;
};

}  // namespace

std::unique_ptr<PictureWriter> make_tmux_passthrough(std::unique_ptr<PictureWriter> inner) {
  return std::make_unique<TmuxPassthrough>(std::move(inner));
}

bool tmux_allows_passthrough(int budget_ms) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  posix::UniqueFd read_end(out[0]), write_end(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 loses the close-on-exec flag, so it alone of the pipe survives
  // into tmux.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char arg0[] = "tmux", arg1[] = "show-options", arg2[] = "-gv", arg3[] = "allow-passthrough";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "tmux", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the pipe would never report end of file, even after tmux
  // exited.
  write_end.reset();
  if (rc != 0) return false;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budget_ms);
  posix::read_until(read_end.get(), deadline, [&text](std::string_view piece) {
    text.append(piece);
    return text.size() <= 64;  // "on" or "all", and a line end
  });
  ::kill(pid, SIGKILL);
  // The kill keeps this wait short if tmux hangs; the wait reaps the child, which would otherwise
  // stay a zombie.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return passthrough_allowed(text);
}

bool passthrough_allowed(std::string_view answer) {
  // An empty answer, as when tmux prints nothing in time, compares unequal to both words and means
  // no.
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
    answer.remove_suffix(1);
  return answer == "on" || answer == "all";
}

}  // namespace terminal
