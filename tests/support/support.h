// Test helpers: temporary directories, picture files, and running the built zirn binary
// through pipes or a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "picture/format.h"

namespace zirn_test {

// How long a test waits for an event before it gives up: a backstop for a run that hangs,
// far longer than the event takes on the slowest, busiest machine, so never what decides
// whether a test passes.
inline constexpr std::chrono::milliseconds kPatience{30000};

// Checks `holds` every 10 ms until it is true or `patience` has passed; its last value.
// For a state that announces itself to nobody (a file appearing, a terminal's mode, a
// window on a display): the test waits on the state, not on a time.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds patience = kPatience);

// The system call the main thread of process pid is asleep in, if it is: its number
// (SYS_write, ...) and arguments as the kernel shows them (proc(5), /proc/PID/syscall).
struct SystemCall {
  long number = -1;
  std::array<unsigned long long, 6> args{};
};
std::optional<SystemCall> asleep_in(pid_t pid);
// Whether it waits for input: in read, poll, ppoll, select or pselect; `forever`: with
// no timeout, as a program waiting for a key does, not for a reply with a deadline.
bool waits_on_input(const SystemCall& call, bool forever);
// Whether it is held writing: in write or writev, as a program whose terminal reads
// nothing is.
bool writes(const SystemCall& call);

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file below the directory (creating parent directories) and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;
  std::string mkdir(const std::string& name) const;

 private:
  std::string path_;
};

// A home of its own for a real program a test starts (a terminal, a browser, an image
// viewer, tmux, a desktop library's program): a fresh HOME with its own configuration,
// cache, data, state and runtime folders, so that nothing the user's folders hold (a
// remembered window size, a first start's settings) changes what the program shows,
// and nothing the program writes lands there. One per program, for the scope.
class ProgramHome {
 public:
  ProgramHome();
  const std::string& path() const { return dir_.path(); }  // HOME
  std::string config_home() const { return dir_.file(".config"); }
  std::string cache_home() const { return dir_.file(".cache"); }
  std::string data_home() const { return dir_.file(".local/share"); }
  // Writes a file below HOME (".config/NAME" for a setting) and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    return dir_.write(name, bytes);
  }
  // HOME and the XDG folders as NAME=VALUE, to put in a program's environment.
  std::vector<std::string> env() const;
  // The test's own environment with these in place of its own, then `more` (which wins):
  // a whole environment, as PtyOptions::env takes it.
  std::vector<std::string> environment(const std::vector<std::string>& more = {}) const;
  // Shell text that exports them ("export HOME=... ...;"), for a command line or
  // run_program's shell_prefix.
  std::string shell() const;
  // run_command with these exported first.
  bool run(const std::string& command) const;

 private:
  TempDir dir_;
};

// A picture whose byte i (over the three planes) is (i * 7 + i / 64 + seed) & 0xFF.
std::string pattern_picture(int seed, std::size_t size = picture::kPictureBytes);
std::string read_file(const std::string& path);

// The colour number at (x, y) of the 640 x 480 frame that shows a picture file's bytes:
// the picture in columns 64 to 575, missing bytes as zero. Worked out here from the
// format's constants, independently of the code under test.
int frame_colour(const std::string& picture, int x, int y);
// A colour number as 0xRRGGBB: plane 0 blue, plane 1 red, plane 2 green.
std::uint32_t colour_hex(int colour);

struct RunResult {
  std::string out;      // everything written to standard output
  int status = -1;      // exit status, or 128 + signal number
  long max_rss_kb = 0;  // peak resident set size of the child
};

// Runs zirn with args (after the program name), input on a pipe as standard input.
RunResult run_zirn(const std::vector<std::string>& args, const std::string& input,
                   const std::string& cwd = "");

// How a child on a pseudo-terminal starts.
struct PtyOptions {
  std::string cwd{};      // its working directory; empty: the test's
  bool start_raw = true;  // the terminal starts without echo and line editing, else cooked
  int rows = 24, cols = 80;
  int xpixels = 0, ypixels = 0;    // the text area in pixels as the kernel reports it; 0: unknown
  std::vector<std::string> env{};  // its whole environment; empty: the test's
  std::string stdin_path{};        // standard input from this file instead of the terminal
};

// A child on a pseudo-terminal (its standard input, output and error, and controlling
// terminal).
class PtyProcess {
 public:
  explicit PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options = {});
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  void send(const std::string& bytes);
  // Waits up to the timeout for output and appends all that is there to output().
  void pump(std::chrono::milliseconds timeout);
  // Pumps until pred(output()) holds or the timeout passes; returns pred's last value.
  bool wait_for(const std::function<bool(const std::string&)>& pred,
                std::chrono::milliseconds timeout);
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout);
  // Waits for the child to end (pumping output); returns the status or -1 on timeout.
  int wait_exit(std::chrono::milliseconds timeout);
  // Whether the child waits for a key now: asleep on its input with no deadline
  // (waits_on_input, forever) and nothing typed on the terminal that it has not read.
  // Everything it wrote before is then appended to output(): it writes nothing while it
  // waits (only its main thread writes to the terminal).
  bool waits_for_key();
  // Pumps until the child waits for a key; false if it ends first or the timeout passes.
  // How a test knows that something typed earlier was not taken for a key: the child has
  // read it all and still waits.
  bool wait_for_key_wait(std::chrono::milliseconds timeout = kPatience);
  bool running();
  void signal(int signo);
  void resize(int rows, int cols, int xpixels = 0, int ypixels = 0);

  const std::string& output() const { return output_; }
  // The CPU time the child used, user and system, once it has ended.
  double cpu_seconds() const { return cpu_seconds_; }
  void clear_output() { output_.clear(); }
  int master() const { return master_; }
  // The terminal's mode as the test set it, before the child started.
  const termios& initial_mode() const { return initial_mode_; }
  int slave() const { return slave_; }
  pid_t pid() const { return pid_; }

 private:
  int master_ = -1;
  int slave_ = -1;  // kept open in the test to inspect the terminal's mode
  pid_t pid_ = -1;
  int status_ = -1;
  double cpu_seconds_ = 0;
  std::string output_;
  termios initial_mode_{};
};

std::string zirn_binary();
std::string convert_binary();
// A library for LD_PRELOAD whose fsync fails with EIO, as a disk that cannot take the bytes.
std::string fail_fsync_library();
// A library for LD_PRELOAD whose fsync waits until the file named by ZIRN_FSYNC_GATE exists,
// then succeeds or makes the fault ZIRN_FSYNC_FAULT names (see hold_fsync.cc).
std::string hold_fsync_library();
// A library for LD_PRELOAD whose fsetxattr fails with ENOTSUP: no attribute can be set.
std::string fail_setxattr_library();
// A library for LD_PRELOAD under which files without a name cannot be made
// (ZIRN_NO_TMPFILE=open) or named (ZIRN_NO_TMPFILE=link); see no_tmpfile.cc.
std::string no_tmpfile_library();

struct ProgramResult {
  std::string out, err;  // standard output and standard error
  int status = -1;       // exit status, or 128 + signal number
  long max_rss_kb = 0;   // with measure_memory: the program's peak resident set size
};
// Runs a program (argv[0] a path) with no input, in cwd when given; `shell_prefix`, when
// given, is shell text run first in the same process (such as "ulimit -f 4;").
// `measure_memory` runs it under GNU time for its peak memory (a child forked from the
// tests would count the tests' own pages).
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd = "",
                          const std::string& shell_prefix = "", bool measure_memory = false);
std::string samples_dir();
// Qt's image plugins as an installed system has them, linked into `folder` (a plugin
// path's imageformats folder, made here): the system's, with `ours` under its own file name
// in place of the system's plugin of that name (zirn's package's, where it is installed).
// Whether every link was made.
bool link_qt_plugins(const std::string& folder, const std::string& ours);
// The number of bytes a shell command writes to its standard output.
std::size_t output_size(const std::string& command);

}  // namespace zirn_test

namespace zirn_test {

// A 640 x 480 frame where neighbouring pixels mostly differ: every colour, no long runs.
picture::Frame test_frame();

}  // namespace zirn_test
