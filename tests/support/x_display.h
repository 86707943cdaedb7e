// A display of the tests' own under Xvfb, and the programs started on it: for the tests of
// real terminals and of real image viewers.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace zirn_test {

inline bool wait_readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

// Whether a program is on the PATH.
inline bool have(const char* program) {
  return run_command(std::string("command -v ") + program + " >/dev/null 2>&1");
}

// A child process killed (with its group) when the scope ends.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::string& folder = {}) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
      std::vector<char*> args;
      args.reserve(argv.size() + 1);
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Child() {
    ::kill(-pid_, SIGKILL);
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      int w;
      ::waitpid(pid_, &w, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Whether it still runs (once it has ended, it is reaped here).
  bool running() {
    int w;
    if (!ended_ && ::waitpid(pid_, &w, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// A display of our own: Xvfb picks a free number and writes it to a pipe. The display's
// name, or empty when it did not start (kPatience).
class Xvfb {
 public:
  Xvfb(const std::string& screen, const ProgramHome& home) {
    int display_pipe[2];
    if (::pipe(display_pipe) != 0) return;
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen",
                                 "0", screen, "-nolisten", "tcp"},
        home.env());
    ::close(display_pipe[1]);
    std::string number;
    char ch;
    while (wait_readable(display_pipe[0], static_cast<int>(kPatience.count())) &&
           ::read(display_pipe[0], &ch, 1) == 1 && ch != '\n')
      number += ch;
    ::close(display_pipe[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> child_;
  std::string display_;
};

}  // namespace zirn_test
