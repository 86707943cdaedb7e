// Test helpers.
#include "tests/support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "picture/format.h"
#include "tests/support/child.h"
#include "tests/support/png_decode.h"

namespace zirn_test {
namespace {

// Starts programs for the tests and watches them: run_program runs one to its end with its output
// captured in files, and PtyProcess keeps one on a pseudo-terminal that the test types into and
// reads. Both fork, set up the child's descriptors and end in exec_child, and both turn the wait
// status into one number with decode_status. PtyProcess gathers output only inside pump, so its
// waiting methods call pump between checks, and running() reaps the child and records its status
// for wait_exit and the destructor. The other helpers make temporary folders, environments, test
// pictures and expected colours.
std::vector<char*> make_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  // The pointers borrow the strings' own storage, so the result is good only while argv lives
  // unchanged.
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

// Exit status 3 gives 3, and death by SIGKILL (9) gives 137, as a shell reports it; a program that
// itself exits with 137 looks the same.
int decode_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// Runs in the forked child and leaves by _exit, so that the test's exit handlers and buffered
// output do not run a second time there. Status 126 means cwd could not be entered, 127 that the
// program could not be started. execv does not search PATH, so argv[0] must be a path.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& env) {
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  // The signal mask survives exec: a signal blocked in the thread that forked would stay blocked
  // in the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> args = make_argv(argv);
  if (env.empty()) {
    ::execv(args[0], args.data());
  } else {
    std::vector<char*> envp = make_argv(env);
    ::execve(args[0], args.data(), envp.data());
  }
  ::_exit(127);
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!holds()) {
    // The deadline is looked at only after a failed check, so even a patience of zero checks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::optional<SystemCall> asleep_in(pid_t pid) {
  // "NR ARG1 ... ARG6 SP PC" while the thread is asleep in a system call, "running" or
  // "-1 SP PC" otherwise; the arguments in hexadecimal.
  std::istringstream line(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  SystemCall call;
  // The word "running" does not parse as a number, nor does the empty text read_file gives for a
  // process that is gone, so both end here too.
  if (!(line >> call.number) || call.number < 0) return std::nullopt;
  for (unsigned long long& a : call.args) {
    std::string word;
    if (!(line >> word)) return std::nullopt;
    a = std::stoull(word, nullptr, 16);
  }
  return call;
}

bool waits_on_input(const SystemCall& call, bool forever) {
  switch (call.number) {
    case SYS_read:
      // read takes no timeout, so it counts whether or not `forever` is asked.
      return true;
#ifdef SYS_poll
    case SYS_poll:  // int timeout in milliseconds, negative: none
      // The kernel shows a whole register, where a timeout of -1 may stand as 0xffffffff; the cast
      // to int makes it negative again.
      return !forever || static_cast<int>(call.args[2]) < 0;
#endif
#ifdef SYS_select
    case SYS_select:  // struct timeval*, null: none
      return !forever || call.args[4] == 0;
#endif
    case SYS_ppoll:  // struct timespec*, null: none
      return !forever || call.args[2] == 0;
    case SYS_pselect6:  // struct timespec*, null: none
      return !forever || call.args[4] == 0;
    default:
      return false;
  }
}

bool writes(const SystemCall& call) {
  return call.number == SYS_write || call.number == SYS_writev;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zirn-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the template has to be a writable string of our own.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code, a folder that cannot be removed is passed over instead of throwing out of
  // the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path p = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(p, std::ios::binary) << bytes;
  return p.string();
}

std::string TempDir::mkdir(const std::string& name) const {
  const std::filesystem::path p = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(p);
  return p.string();
}

ProgramHome::ProgramHome() {
  for (const char* folder : {".config", ".cache", ".local/share", ".local/state", "run"})
    dir_.mkdir(folder);
  // A runtime folder is the user's alone, or programs refuse it.
  if (::chmod(dir_.file("run").c_str(), 0700) != 0) throw std::runtime_error("chmod");
}

std::vector<std::string> ProgramHome::env() const {
  return {"HOME=" + path(),
          "XDG_CONFIG_HOME=" + config_home(),
          "XDG_CACHE_HOME=" + cache_home(),
          "XDG_DATA_HOME=" + data_home(),
          "XDG_STATE_HOME=" + dir_.file(".local/state"),
          "XDG_RUNTIME_DIR=" + dir_.file("run")};
}

std::vector<std::string> ProgramHome::environment(const std::vector<std::string>& more) const {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  std::vector<std::string> mine = env();
  mine.insert(mine.end(), more.begin(), more.end());
  for (const std::string& v : mine) {
    // The name keeps its "=", so that "HOME=" does not also match a variable such as HOMEPAGE.
    const std::string name = v.substr(0, v.find('=') + 1);
    // Drops earlier entries of the same name, the inherited ones and those just added from env(),
    // so each name stands once and the last value wins.
    std::erase_if(out, [&name](const std::string& o) { return o.rfind(name, 0) == 0; });
    out.push_back(v);
  }
  return out;
}

std::string ProgramHome::shell() const {
  std::string out = "export";
  for (const std::string& v : env()) {
    const std::size_t eq = v.find('=');
    out += ' ';
    // Only the value is quoted: inside single quotes the shell leaves spaces and dollar signs as
    // they are.
    out += v.substr(0, eq + 1) + "'" + v.substr(eq + 1) + "'";
  }
  return out + ";";
}

bool ProgramHome::run(const std::string& command) const {
  return run_command(shell() + " " + command);
}

// The i / 64 term keeps the bytes from repeating every 256, as i * 7 alone would. With seed 0,
// byte 64 is 448 + 1 = 449, and 449 & 0xFF = 193.
std::string pattern_picture(int seed, std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 7 + i / 64 + static_cast<std::size_t>(seed)) & 0xFF);
  return s;
}

int frame_colour(const std::string& picture, int x, int y) {
  // An oracle of its own for bit order and plane order, apart from picture/format.
  constexpr int kLeft = (640 - picture::kWidth) / 2;  // the picture is centred on the line
  if (x < kLeft || x >= kLeft + picture::kWidth) return 0;
  const int px = x - kLeft;
  int c = 0;
  for (int k = 0; k < picture::kPlanes; ++k) {
    // Planes follow one another whole, and the leftmost pixel is a byte's highest bit. At x = 77,
    // px is 13: byte 1 of the row, shifted right by 7 - 5 = 2. Plane k gives bit k of the colour.
    const std::size_t at = static_cast<std::size_t>(k) * picture::kPlaneBytes +
                           static_cast<std::size_t>(y * picture::kRowBytes + px / 8);
    const auto byte = at < picture.size() ? static_cast<std::uint8_t>(picture[at]) : 0;
    c |= ((byte >> (7 - px % 8)) & 1) << k;
  }
  return c;
}

std::uint32_t colour_hex(int colour) {
  const picture::Rgb c = picture::colour_rgb(static_cast<std::uint8_t>(colour));
  // Red 255, green 0 and blue 128 give 0xFF0080.
  return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

bool link_qt_plugins(const std::string& folder, const std::string& ours) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path mine(ours);
  // Our plugin is linked first. A link already there under that name is an error, so the folder
  // should not have been filled before; a folder that could not be made also shows up here.
  fs::create_symlink(mine, fs::path(folder) / mine.filename(), error);
  if (error) return false;
  for (const fs::directory_entry& plugin :
       fs::directory_iterator("/usr/lib/x86_64-linux-gnu/qt5/plugins/imageformats", error)) {
    if (plugin.path().filename() == mine.filename()) continue;
    fs::create_symlink(plugin.path(), fs::path(folder) / plugin.path().filename(), error);
    if (error) return false;
  }
  // If the system's plugin folder cannot be opened, the loop has no turns and the error is still
  // set here.
  return !error;
}

// A file that cannot be opened reads as empty text, the same as an empty file; asleep_in relies on
// this for processes that have ended.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output goes to files, not pipes, so the test can simply wait: a program that writes much to both
// streams never blocks on a reader. The files go with `capture` once they have been read.
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& shell_prefix, bool measure_memory) {
  TempDir capture;
  const std::string out_path = capture.file("out"), err_path = capture.file("err");
  const std::string rss_path = capture.file("rss");
  std::vector<std::string> command = argv;
  // The -q matters: without it GNU time writes a line about a failing exit status ahead of the
  // number, and atol below would read 0.
  if (measure_memory)
    command.insert(command.begin(), {"/usr/bin/time", "-q", "-f", "%M", "-o", rss_path});
  if (!shell_prefix.empty()) {
    // sh -c 'PREFIX exec "$0" "$@"' argv... (under GNU time when it measures)
    std::vector<std::string> program = std::move(command);
    // The program's path becomes $0 and its arguments $@, so they need no quoting. The exec keeps
    // the process the same, so limits set by the prefix hold and the status waited for is not a
    // shell's.
    command = {"/bin/sh", "-c", shell_prefix + " exec \"$0\" \"$@\""};
    command.insert(command.end(), program.begin(), program.end());
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error may not be redirected yet, so a failure here shows only as status 127, like a
    // failed exec.
    if (null < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    exec_child(command, cwd);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  ProgramResult r;
  r.status = decode_status(wstatus);
  if (measure_memory) r.max_rss_kb = std::atol(read_file(rss_path).c_str());
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

// The window size is given as the terminal is opened and the mode is set before the fork, so the
// child finds both in place from its first instruction.
PtyProcess::PtyProcess(const std::vector<std::string>& argv, const PtyOptions& options) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  ws.ws_xpixel = static_cast<unsigned short>(options.xpixels);
  ws.ws_ypixel = static_cast<unsigned short>(options.ypixels);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  termios t{};
  ::tcgetattr(slave_, &t);
  if (options.start_raw) {
    // Only echo and line editing go. Signal keys and output processing stay as they were, so
    // Ctrl-C can still raise SIGINT.
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  }
  ::tcsetattr(slave_, TCSANOW, &t);
  ::tcgetattr(slave_, &initial_mode_);
  pid_ = ::fork();
  // setsid must come before TIOCSCTTY: only a session leader without a controlling terminal can
  // take one. The copies on 0, 1 and 2 stay open across exec, while the close-on-exec originals do
  // not.
  if (pid_ == 0) {
    ::setsid();
    ::ioctl(slave_, TIOCSCTTY, 0);
    ::dup2(slave_, 0);
    ::dup2(slave_, 1);
    ::dup2(slave_, 2);
    // Replaces standard input only after the terminal became the controlling one, so the child can
    // still reach it through /dev/tty. The path is opened before exec_child changes folder, so a
    // relative one starts from the test's folder. Status 125 marks a file that did not open.
    if (!options.stdin_path.empty()) {
      const int in = ::open(options.stdin_path.c_str(), O_RDONLY);
      if (in < 0) ::_exit(125);
      ::dup2(in, 0);
    }
    exec_child(argv, options.cwd, options.env);
  }
}

PtyProcess::~PtyProcess() {
  // A status of 0 or more means running() has already reaped the child; its number may then belong
  // to another process and must not be signalled. Otherwise the child is killed and reaped, so
  // none outlives the test.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    int w;
    ::waitpid(pid_, &w, 0);
  }
  ::close(master_);
  ::close(slave_);
}

void PtyProcess::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The terminal may take fewer bytes than offered, so the rest is sent in further turns; on an
    // error what is left is dropped without a report.
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void PtyProcess::pump(std::chrono::milliseconds timeout) {
  // Waits up to the timeout for output, then takes everything already there.
  int wait_ms = static_cast<int>(timeout.count());
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // The test's own slave_ keeps the terminal open, so the end of the child is not seen here as a
    // hang-up: the poll just times out.
    if (::poll(&p, 1, wait_ms) <= 0) return;
    char buf[65536];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return;
    output_.append(buf, static_cast<std::size_t>(n));
    // Only the first poll waits; later ones just collect what is at hand.
    wait_ms = 0;
  }
}

bool PtyProcess::wait_for(const std::function<bool(const std::string&)>& pred,
                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate sees all output since the last clear_output, not just the newest piece, so text
  // split over two reads is still found. Text left from an earlier step matches at once.
  while (!pred(output_)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump(std::chrono::milliseconds(20));
  }
  return true;
}

bool PtyProcess::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for([&](const std::string& o) { return o.find(text) != std::string::npos; }, timeout);
}

bool PtyProcess::running() {
  // A child can be reaped only once, so after that the stored status answers.
  if (status_ >= 0) return false;
  int w = 0;
  rusage ru{};
  const pid_t r = ::wait4(pid_, &w, WNOHANG, &ru);
  if (r == pid_) {
    status_ = decode_status(w);
    // User and system time together: 1.25 s and 0.5 s give 1.75.
    cpu_seconds_ = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    return false;
  }
  return true;
}

int PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    // Pumping while waiting lets a child finish that is blocked writing to a full terminal.
    pump(std::chrono::milliseconds(10));
  }
  // Takes what the child wrote just before it ended.
  pump(std::chrono::milliseconds(20));
  return status_;
}

bool PtyProcess::waits_for_key() {
  // Nothing unread first: a poll of the terminal's own side also hands the line
  // discipline what was sent and not yet passed on to it, which the child has then read.
  pollfd typed{slave_, POLLIN, 0};
  // The zero timeout makes this a look, not a wait. In line-editing mode the terminal counts as
  // readable only once a whole line is there.
  if (!running() || ::poll(&typed, 1, 0) != 0) return false;
  const std::optional<SystemCall> call = asleep_in(pid_);
  // A child held in a write, or in a poll with a deadline, is not waiting for a key.
  if (!call || !waits_on_input(*call, true)) return false;
  // Asleep with nothing to read: all it wrote is on the terminal already.
  pump(std::chrono::milliseconds(0));
  return true;
}

bool PtyProcess::wait_for_key_wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!waits_for_key()) {
    // running() is asked again so that a child that has ended gives false at once instead of using
    // up the timeout.
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    pump(std::chrono::milliseconds(10));
  }
  return true;
}

void PtyProcess::signal(int signo) { ::kill(pid_, signo); }

// Setting a new size on the master makes the kernel send SIGWINCH to the terminal's foreground
// process group.
void PtyProcess::resize(int rows, int cols, int xpixels, int ypixels) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_xpixel = static_cast<unsigned short>(xpixels);
  ws.ws_ypixel = static_cast<unsigned short>(ypixels);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

}  // namespace zirn_test

namespace zirn_test {

picture::Frame test_frame() {
  picture::Frame f;
  f.width = 640;
  f.height = 480;
  f.pixels.resize(640 * 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      f.pixels[static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(((x / 7) ^ (y / 5) ^ (x * y / 97)) & 7);
  return f;
}

std::size_t output_size(const std::string& command) {
  std::FILE* f = ::popen(command.c_str(), "r");
  // A command that could not be started counts as 0 bytes, the same as one that writes nothing.
  if (f == nullptr) return 0;
  char buf[65536];
  std::size_t n = 0, total = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) total += n;
  ::pclose(f);
  return total;
}

}  // namespace zirn_test
