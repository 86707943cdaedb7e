// The built programs, the libraries put under the converter and the sample pictures, as
// the build made them: for the end-to-end tests and the benchmarks (zirn_test_support).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tests/support/child.h"
#include "tests/support/support.h"

namespace zirn_test {

// Hands out paths that the build fixes through macros, and runs zirn once with its standard input
// and output on pipes. run_zirn forks, feeds the input from a second thread while the calling
// thread collects the output to its end, then reaps the child for its status and peak memory.
// Standard error is not captured and goes where the test's own goes.
std::string zirn_binary() { return ZIRN_BINARY; }
std::string fail_fsync_library() { return ZIRN_FAIL_FSYNC; }
std::string hold_fsync_library() { return ZIRN_HOLD_FSYNC; }
std::string fail_setxattr_library() { return ZIRN_FAIL_SETXATTR; }
std::string no_tmpfile_library() { return ZIRN_NO_TMPFILE; }

std::string convert_binary() { return ZIRN_CONVERT_BINARY; }
std::string samples_dir() { return ZIRN_SAMPLES; }

RunResult run_zirn(const std::vector<std::string>& args, const std::string& input,
                   const std::string& cwd) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps the child from holding the write end of its own input, with which it would
  // never see end of file.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::vector<std::string> argv{zirn_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    exec_child(argv, cwd);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // Input and output move at once: with a single thread, both processes could block for good on
  // full pipes.
  std::thread feeder([fd = in_pipe[1], &input] {
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  RunResult r;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  int wstatus = 0;
  rusage ru{};
  ::wait4(pid, &wstatus, 0, &ru);
  feeder.join();
  r.status = decode_status(wstatus);
  r.max_rss_kb = ru.ru_maxrss;
  return r;
}

}  // namespace zirn_test
