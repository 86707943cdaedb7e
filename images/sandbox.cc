// The worker's confinement. Memory: RLIMIT_DATA (private writable memory: the heap, every
// anonymous mapping, thread stacks; not the libraries' code, nor address space only
// reserved) at what the process has when it is confined, plus the budget, plus a stack
// for each thread it may start. CPU: RLIMIT_CPU, set from outside before each input,
// SIGXCPU at the limit and SIGKILL from the forking process a second later. The filter (libseccomp)
// allows reads and writes on descriptors already open, memory, threads (clone only with
// CLONE_THREAD), futexes, time, signals to itself and the like. Calls that reach the file system by
// name answer EACCES, so that a library that looks for a file of its own (a font, a configuration,
// a locale) goes on without it; everything else (sockets, exec, new processes, ptrace, signals to
// others, anything unknown) kills the process.
#include "images/sandbox.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <glob.h>
#include <linux/landlock.h>
#include <linux/sched.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZIRN_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZIRN_UNDER_SANITIZER 1
#endif
#endif

namespace images {
namespace {

// A thread's stack as the C library makes it by default (RLIMIT_STACK, 8 MiB).
constexpr std::uint64_t kStackBytes = std::uint64_t{8} << 20;

// The private writable memory the process has now (VmData of /proc/self/status), in bytes.
std::uint64_t data_bytes_now() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmData:") {
      std::uint64_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

std::string limit(int resource, rlim_t value, const char* name) {
  const rlimit r{value, value};
  if (::setrlimit(resource, &r) != 0) return std::string(name) + ": " + std::strerror(errno);
  return {};
}

struct FilterFree {
  void operator()(scmp_filter_ctx ctx) const { seccomp_release(ctx); }
};

// The system calls decoding needs, allowed whatever their arguments.
constexpr std::array kAllowed = {SCMP_SYS(read),
                                 SCMP_SYS(pread64),
                                 SCMP_SYS(readv),
                                 SCMP_SYS(preadv),
                                 SCMP_SYS(write),
                                 SCMP_SYS(writev),
                                 SCMP_SYS(lseek),
                                 SCMP_SYS(fstat),
                                 SCMP_SYS(close),
                                 SCMP_SYS(dup),
                                 SCMP_SYS(fcntl),
                                 SCMP_SYS(mmap),
                                 SCMP_SYS(munmap),
                                 SCMP_SYS(mremap),
                                 SCMP_SYS(mprotect),
                                 SCMP_SYS(madvise),
                                 SCMP_SYS(brk),
                                 SCMP_SYS(mincore),
                                 SCMP_SYS(futex),
                                 SCMP_SYS(futex_waitv),
                                 SCMP_SYS(set_robust_list),
                                 SCMP_SYS(get_robust_list),
                                 SCMP_SYS(rseq),
                                 SCMP_SYS(set_tid_address),
                                 SCMP_SYS(exit),
                                 SCMP_SYS(exit_group),
                                 SCMP_SYS(rt_sigaction),
                                 SCMP_SYS(rt_sigprocmask),
                                 SCMP_SYS(rt_sigreturn),
                                 SCMP_SYS(sigaltstack),
                                 SCMP_SYS(rt_sigtimedwait),
                                 SCMP_SYS(getpid),
                                 SCMP_SYS(gettid),
                                 SCMP_SYS(getppid),
                                 SCMP_SYS(getuid),
                                 SCMP_SYS(geteuid),
                                 SCMP_SYS(getgid),
                                 SCMP_SYS(getegid),
                                 SCMP_SYS(getrandom),
                                 SCMP_SYS(clock_gettime),
                                 SCMP_SYS(clock_getres),
                                 SCMP_SYS(gettimeofday),
                                 SCMP_SYS(time),
                                 SCMP_SYS(nanosleep),
                                 SCMP_SYS(clock_nanosleep),
                                 SCMP_SYS(sched_yield),
                                 SCMP_SYS(sched_getaffinity),
                                 SCMP_SYS(sched_getparam),
                                 SCMP_SYS(sched_getscheduler),
                                 SCMP_SYS(getrusage),
                                 SCMP_SYS(getrlimit),
                                 SCMP_SYS(uname),
                                 SCMP_SYS(sysinfo),
                                 SCMP_SYS(poll),
                                 SCMP_SYS(ppoll),
                                 SCMP_SYS(eventfd2),
                                 SCMP_SYS(pipe2),
                                 SCMP_SYS(membarrier),
                                 SCMP_SYS(restart_syscall),
                                 SCMP_SYS(sendmsg),
                                 SCMP_SYS(sendto),
                                 SCMP_SYS(recvmsg),
                                 SCMP_SYS(recvfrom),
                                 SCMP_SYS(shutdown),
                                 SCMP_SYS(getpriority),
                                 SCMP_SYS(capget),
                                 SCMP_SYS(fstatfs),
                                 SCMP_SYS(getdents64),
                                 SCMP_SYS(times)};

// Calls that name a file: refused with EACCES, as a file the process may not read.
constexpr std::array kByName = {SCMP_SYS(open),          SCMP_SYS(openat2),
                                SCMP_SYS(creat),         SCMP_SYS(readlink),
                                SCMP_SYS(readlinkat),    SCMP_SYS(getcwd),
                                SCMP_SYS(statfs),        SCMP_SYS(mkdir),
                                SCMP_SYS(mkdirat),       SCMP_SYS(unlink),
                                SCMP_SYS(unlinkat),      SCMP_SYS(rename),
                                SCMP_SYS(renameat),      SCMP_SYS(renameat2),
                                SCMP_SYS(chdir),         SCMP_SYS(fchdir),
                                SCMP_SYS(inotify_init1), SCMP_SYS(ioctl),
                                SCMP_SYS(setpriority),   SCMP_SYS(sched_setaffinity),
                                SCMP_SYS(memfd_create),  SCMP_SYS(getpeername),
                                SCMP_SYS(getsockname),   SCMP_SYS(getsockopt)};

// Argument `index` equal to `value`: every field given (libseccomp's SCMP_A0 and its
// kin leave out the second datum, which an equality does not use).
constexpr scmp_arg_cmp equal(unsigned index, scmp_datum_t value) {
  return scmp_arg_cmp{index, SCMP_CMP_EQ, value, 0};
}

std::string load_filter(bool may_open) {
  const std::unique_ptr<void, FilterFree> owner(seccomp_init(SCMP_ACT_KILL_PROCESS));
  scmp_filter_ctx ctx = owner.get();
  if (ctx == nullptr) return "seccomp_init failed";
  bool ok = true;
  const auto rule = [&](std::uint32_t action, int call, unsigned count,
                        const scmp_arg_cmp* args = nullptr) {
    if (seccomp_rule_add_array(ctx, action, call, count, args) != 0) ok = false;
  };
  for (const int call : kAllowed) rule(SCMP_ACT_ALLOW, call, 0);
  for (const int call : kByName) rule(SCMP_ACT_ERRNO(EACCES), call, 0);
  // Files opened where Landlock says which, and read only: it refuses every right to
  // write, create, truncate or remove anywhere (EACCES). Without Landlock no file opens.
  rule(may_open ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 0);
  // A file's metadata and whether it may be read (a font, before cairo opens it; an
  // ImageMagick coder's module) are told only where the opening is limited by Landlock:
  // they name no content, and the worker can tell nobody but the converter.
  for (const int call : {SCMP_SYS(access), SCMP_SYS(faccessat), SCMP_SYS(faccessat2),
                         SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(statx)})
    rule(may_open ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EACCES), call, 0);
  // fstat by a descriptor, as the C library makes it: newfstatat with AT_EMPTY_PATH.
  const scmp_arg_cmp empty_path = SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1, &empty_path);
  const scmp_arg_cmp by_path = SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, 0);
  rule(may_open ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), 1, &by_path);
  // Threads, never processes: clone with CLONE_THREAD; clone3, whose flags sit in memory
  // a filter cannot read, answers ENOSYS, and the C library falls back to clone.
  const scmp_arg_cmp thread = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(clone), 1, &thread);
  rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  // Signals to itself only (abort, a thread's cancellation).
  const pid_t self = ::getpid();
  const scmp_arg_cmp to_self = equal(0, static_cast<scmp_datum_t>(self));
  rule(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, &to_self);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, &to_self);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(tkill), 0);
  // Limits read, never set: prlimit64 of this process with no new limit.
  const std::array read_only{equal(0, 0), equal(2, 0)};
  rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, read_only.data());
  // A thread's name (PR_SET_NAME), and what a library asks of its own state.
  for (const int option : {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_SET_VMA}) {
    const scmp_arg_cmp is = equal(0, static_cast<scmp_datum_t>(option));
    rule(SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, &is);
  }
#ifdef ZIRN_UNDER_SANITIZER
  // The sanitizers' runtime: its reports, its maps of the process, its threads' state.
  for (const int call : {SCMP_SYS(sched_getaffinity), SCMP_SYS(sigaltstack), SCMP_SYS(setrlimit),
                         SCMP_SYS(getpgid), SCMP_SYS(sched_setaffinity)})
    rule(SCMP_ACT_ALLOW, call, 0);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(prctl), 0);
  rule(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 0);
#endif
  if (!ok) return "a filter rule failed";
  if (seccomp_load(ctx) != 0) return "seccomp_load failed";
  return {};
}

long landlock(long call, auto... args) { return ::syscall(call, args...); }

// The file-system rights this kernel's Landlock knows, by its ABI version.
std::uint64_t handled_rights(long abi) {
  std::uint64_t rights =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
      LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= 1ULL << 13;  // LANDLOCK_ACCESS_FS_REFER
  if (abi >= 3) rights |= 1ULL << 14;  // LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 5) rights |= 1ULL << 15;  // LANDLOCK_ACCESS_FS_IOCTL_DEV
  return rights;
}

// The ruleset's attributes as the kernel's ABI 6 has them: file rights, TCP bind and
// connect (ABI 4), and scopes (ABI 6: abstract sockets, signals), each only where known.
struct RulesetAttributes {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};

}  // namespace

ReadableFolders::ReadableFolders(const std::vector<std::string>& folders) {
  const long abi =
      landlock(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  RulesetAttributes attributes;
  attributes.handled_access_fs = handled_rights(abi);
  std::size_t size = sizeof(std::uint64_t);
  if (abi >= 4) {
    attributes.handled_access_net = 3;  // LANDLOCK_ACCESS_NET_BIND_TCP | _CONNECT_TCP
    size = 2 * sizeof(std::uint64_t);
  }
  if (abi >= 6) {
    attributes.scoped = 3;  // LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | _SIGNAL
    size = sizeof attributes;
  }
  const long ruleset = landlock(SYS_landlock_create_ruleset, &attributes, size, 0);
  if (ruleset < 0) return;
  for (const std::string& folder : folders) {
    const int fd = ::open(folder.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    const bool is_folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access =
        LANDLOCK_ACCESS_FS_READ_FILE | (is_folder ? LANDLOCK_ACCESS_FS_READ_DIR : 0);
    beneath.parent_fd = fd;
    (void)landlock(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
    ::close(fd);
  }
  ruleset_ = static_cast<int>(ruleset);
}

ReadableFolders::~ReadableFolders() {
  if (ruleset_ >= 0) ::close(ruleset_);
}

std::vector<std::string> font_folders() {
  std::vector<std::string> folders;
  if (FcInit() == FcFalse) return folders;
  FcConfig* config = FcConfigGetCurrent();
  for (FcStrList* list : {FcConfigGetFontDirs(config), FcConfigGetCacheDirs(config)}) {
    if (list == nullptr) continue;
    for (FcChar8* s = FcStrListNext(list); s != nullptr; s = FcStrListNext(list))
      folders.emplace_back(reinterpret_cast<const char*>(s));
    FcStrListDone(list);
  }
  return folders;
}

std::vector<std::string> imagemagick_folders() {
  std::vector<std::string> folders;
  for (const char* pattern :
       {"/etc/ImageMagick-*", "/usr/share/ImageMagick-*", "/usr/lib/*/ImageMagick-*",
        "/usr/lib/ImageMagick-*", "/usr/local/etc/ImageMagick-*", "/usr/local/lib/ImageMagick-*"}) {
    glob_t found{};
    if (::glob(pattern, GLOB_ONLYDIR, nullptr, &found) == 0)
      for (std::size_t i = 0; i < found.gl_pathc; ++i) folders.emplace_back(found.gl_pathv[i]);
    ::globfree(&found);
  }
  return folders;
}

std::string limit_cpu(pid_t pid, std::uint64_t used_us, int seconds) {
  // RLIMIT_CPU counts the whole process's seconds: this input's start rounded up, so that
  // it has at least `seconds` of its own. The hard limit stays open, so that the next
  // input's can be set; the forking process kills at a second past (SIGXCPU may be
  // caught).
  const rlim_t start = static_cast<rlim_t>((used_us + 999999) / 1000000);
  const rlimit cpu{start + static_cast<rlim_t>(seconds), RLIM_INFINITY};
  if (::prlimit(pid, RLIMIT_CPU, &cpu, nullptr) != 0)
    return std::string("RLIMIT_CPU: ") + std::strerror(errno);
  return {};
}

bool under_sanitizer() {
#ifdef ZIRN_UNDER_SANITIZER
  return true;
#else
  return false;
#endif
}

std::string enter_sandbox(const SandboxLimits& limits, int readable_ruleset) {
  if (!under_sanitizer()) {
    const std::uint64_t budget = static_cast<std::uint64_t>(limits.memory_mib) << 20;
    const std::uint64_t stacks = kStackBytes * static_cast<std::uint64_t>(limits.threads + 4);
    const std::uint64_t now = data_bytes_now();
    if (now == 0) return "its memory could not be read";
    if (std::string e = limit(RLIMIT_DATA, now + budget + stacks, "RLIMIT_DATA"); !e.empty())
      return e;
  }
  // CPU time is bounded for each input apart, from outside (limit_cpu), before the first.
  if (std::string e = limit(RLIMIT_CORE, 0, "RLIMIT_CORE"); !e.empty()) return e;
  if (std::string e = limit(RLIMIT_FSIZE, 0, "RLIMIT_FSIZE"); !e.empty()) return e;
  if (std::string e = limit(RLIMIT_NOFILE, 64, "RLIMIT_NOFILE"); !e.empty()) return e;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    return std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno);
  if (readable_ruleset >= 0 && landlock(SYS_landlock_restrict_self, readable_ruleset, 0) != 0)
    return std::string("Landlock: ") + std::strerror(errno);
  return load_filter(readable_ruleset >= 0);
}

}  // namespace images
