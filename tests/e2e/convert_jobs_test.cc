// zirn-convert's files at once (-j) within the memory it really has: inside a memory
// cgroup the run takes no more files at once than the cgroup's limit less its usage holds
// at the --max-memory budget each, however much the host has free. Run in a real cgroup
// of the test's own, as root; the run is caught with every worker holding its file
// (fsync held, tests/support/hold_fsync.cc), and its threads counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

using std::chrono::milliseconds;

bool write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// A memory cgroup of the test's own, below the one the test runs in, with a limit;
// removed at the end of the scope (once the processes in it have ended).
class MemoryCgroup {
 public:
  explicit MemoryCgroup(long long limit) {
    std::ifstream self("/proc/self/cgroup");
    std::string base, limit_file;
    for (std::string line; std::getline(self, line);) {
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if ((',' + controllers + ',').find(",memory,") != std::string::npos) {
        base = "/sys/fs/cgroup/memory" + path;  // version 1's memory controller
        limit_file = "memory.limit_in_bytes";
        break;
      }
      if (controllers.empty() && std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers")) {
        base = "/sys/fs/cgroup" + path;  // version 2: memory given to the cgroups below
        limit_file = "memory.max";
        if (!write_text(base + "/cgroup.subtree_control", "+memory")) {
          why_not_ = "cannot give the memory controller to cgroups below " + base;
          return;
        }
      }
    }
    if (base.empty()) {
      why_not_ = "no memory cgroup here";
      return;
    }
    path_ = base + "/zirn-test-" + std::to_string(::getpid());
    if (::mkdir(path_.c_str(), 0755) != 0) {
      why_not_ = "cannot make a cgroup below " + base;
      path_.clear();
      return;
    }
    if (!write_text(path_ + "/" + limit_file, std::to_string(limit)))
      why_not_ = "cannot limit the memory of " + path_;
  }
  ~MemoryCgroup() {
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  // Empty when the cgroup is ready, else why not.
  [[nodiscard]] const std::string& why_not() const { return why_not_; }
  // Where a process writes "0" to move itself in.
  [[nodiscard]] std::string processes() const { return path_ + "/cgroup.procs"; }

 private:
  std::string path_;
  std::string why_not_;
};

// The number of the system call a thread is in ("running" when in none): the first field
// of /proc/PID/task/TID/syscall.
std::optional<long> system_call_of(pid_t pid, pid_t thread) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  if (in >> number) return number;
  return std::nullopt;
}

int threads_of(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++n;
  return n;
}

TEST(ConvertJobs, AMemoryCgroupsLimitBoundsTheFilesAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a memory cgroup";
  // 2.75 budgets of 64 MiB: two files at once, whatever the run itself takes at its
  // start (up to 48 MiB); the host's free memory would hold hundreds.
  constexpr int kBudgetMib = 64;
  const MemoryCgroup cgroup(static_cast<long long>(kBudgetMib) * 11 / 4 << 20);
  if (!cgroup.why_not().empty()) GTEST_SKIP() << cgroup.why_not();
  const TempDir dir;
  const ProgramHome home;
  const int inputs = 6;
  std::vector<std::string> argv{convert_binary(),           "-q", "--max-memory",
                                std::to_string(kBudgetMib), "-d", dir.mkdir("out")};
  for (int i = 0; i < inputs; ++i)
    argv.push_back(dir.write("p" + std::to_string(i) + ".pic", pattern_picture(i)));
  const std::string gate = dir.file("gate");
  const std::vector<std::string> env =
      home.environment({"LD_PRELOAD=" + hold_fsync_library(), "ZIRN_FSYNC_GATE=" + gate,
                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Into the cgroup, with nothing but system calls between fork and exec.
    const int procs = ::open(cgroup.processes().c_str(), O_WRONLY | O_CLOEXEC);
    if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(125);
    ::close(procs);
    exec_child(argv, dir.path(), env);
  }
  ASSERT_GT(pid, 0);
  int status = -1;
  const auto ended = [&] {
    int w = 0;
    if (status < 0 && ::waitpid(pid, &w, WNOHANG) == pid) status = decode_status(w);
    return status >= 0;
  };
  // The main thread waits in poll only once it has started every worker.
#ifdef SYS_poll
  const long kPoll = SYS_poll;
#else
  const long kPoll = SYS_ppoll;
#endif
  bool polling = false;
  for (int i = 0; i < 20000 && !polling && !ended(); ++i) {
    polling = system_call_of(pid, pid) == kPoll;
    if (!polling) std::this_thread::sleep_for(milliseconds(1));
  }
  const int threads = polling ? threads_of(pid) : 0;
  write_text(gate, "");
  for (int i = 0; i < 20000 && !ended(); ++i) std::this_thread::sleep_for(milliseconds(1));
  if (!ended()) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_NE(status, 125) << "could not join the cgroup";
  ASSERT_TRUE(polling) << "the run never waited for its workers (status " << status << ")";
  EXPECT_EQ(threads, 1 + 2) << "the main thread and a worker for each file at once";
  EXPECT_EQ(status, 0);
  for (int i = 0; i < inputs; ++i)
    EXPECT_TRUE(decode_png_file(dir.file("out/p" + std::to_string(i) + ".png"))) << i;
}

}  // namespace
}  // namespace zirn_test
