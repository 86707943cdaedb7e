// zirn-convert and signals: every signal that would end it, sent or made by a fault in a
// worker, removes the run's temporary files before it ends the run as it would have, and
// the old targets stay as they were; a signal ignored when it starts stays ignored and the
// run goes on. Caught while its temporary files exist: fsync holds every worker there
// (tests/support/hold_fsync.cc) until the test lets them go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

const std::vector<std::string> kStems = {"a", "b", "c"};

// The converter's temporary files in a folder.
int temporaries_in(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".zirn-", 0) == 0) ++n;
  return n;
}

// A batch of three pictures into a folder of old targets, one worker each, run through sh
// as a shell starts a job: `shell` first (traps), then `launcher` (nohup) when given.
class HeldRun {
 public:
  HeldRun(const TempDir& dir, const std::string& shell, const std::string& launcher,
          const std::string& fault)
      : dir_(dir), gate_(dir.file("gate")), err_(dir.file("err")) {
    std::vector<std::string> argv{"/bin/sh",
                                  "-c",
                                  "ulimit -c 0; " + shell + " exec " + launcher + " \"$0\" \"$@\"",
                                  convert_binary(),
                                  "-j",
                                  "3",
                                  "-d",
                                  dir.file("out")};
    for (const std::string& stem : kStems) argv.push_back(dir.file(stem + ".pic"));
    // Its own home; fsync held; a sanitizer's handlers of faults left out, so that the
    // faults come to the program's own.
    std::vector<std::string> env = home_.environment(
        {"LD_PRELOAD=" + hold_fsync_library(), "ZIRN_FSYNC_GATE=" + gate_,
         std::string("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:handle_segv=0:"
                     "handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                     "handle_sigtrap=0")});
    if (!fault.empty()) env.push_back("ZIRN_FSYNC_FAULT=" + fault);
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Every signal as a program starts with it, whatever the tests were started with.
      for (int s = 1; s <= SIGRTMAX; ++s)
        if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null < 0 || err < 0) ::_exit(126);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~HeldRun() {
    if (status_ < 0) {
      ::kill(pid_, SIGKILL);
      int w = 0;
      ::waitpid(pid_, &w, 0);
    }
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Whether every worker has its temporary file, the run still going: a named one beside
  // an old target, or for a new target one without a name, open in the run.
  bool all_held() {
    bool held = false;
    eventually([&] {
      held = temporaries_in(dir_.file("out")) + unnamed_files() == static_cast<int>(kStems.size());
      return held || reaped();
    });
    return held;
  }
  void signal(int signo) const { ::kill(pid_, signo); }
  void let_go() const { dir_.write("gate", ""); }
  // The exit status (128 + n for signal n), or -1 if it has not ended (kPatience).
  int status() {
    eventually([&] { return reaped(); });
    return status_;
  }
  // The signal that ended it (WIFSIGNALED), 0 when it exited: a shell sees the
  // difference (a loop of runs stops on Ctrl-C only when the run died of SIGINT), though
  // the status says 128 + n either way.
  int killed_by() {
    status();
    return killed_by_;
  }
  std::string err() const { return read_file(err_); }

 private:
  // The run's open files without a name in its output folder (O_TMPFILE: the kernel shows
  // them as "FOLDER/#INODE (deleted)").
  [[nodiscard]] int unnamed_files() const {
    int n = 0;
    std::error_code error;
    const std::string prefix = std::filesystem::canonical(dir_.file("out")).string() + "/#";
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (target.starts_with(prefix) && target.ends_with(" (deleted)")) ++n;
    }
    return n;
  }
  // Whether the run has ended, its status then taken.
  bool reaped() {
    int w = 0;
    if (status_ < 0 && ::waitpid(pid_, &w, WNOHANG) == pid_) {
      status_ = WIFSIGNALED(w) ? 128 + WTERMSIG(w) : WEXITSTATUS(w);
      killed_by_ = WIFSIGNALED(w) ? WTERMSIG(w) : 0;
    }
    return status_ >= 0;
  }
  const TempDir& dir_;
  std::string gate_, err_;
  ProgramHome home_;
  pid_t pid_ = -1;
  int status_ = -1;
  int killed_by_ = 0;
};

// A fresh folder for each case: three pictures and their old targets.
void prepare(const TempDir& dir) {
  for (const std::string& stem : kStems) {
    dir.write(stem + ".pic", pattern_picture(stem[0]));
    dir.write("out/" + stem + ".png", "the old " + stem);
  }
}

// The old targets as they were, and nothing else left beside them.
void expect_untouched(const TempDir& dir) {
  for (const std::string& stem : kStems)
    EXPECT_EQ(read_file(dir.file("out/" + stem + ".png")), "the old " + stem) << stem;
  EXPECT_EQ(temporaries_in(dir.file("out")), 0) << "temporary files left behind";
}

struct Ending {
  const char* name;
  int signo;
};

TEST(ConvertSignals, EverySignalThatEndsTheRunRemovesItsTemporaryFilesFirst) {
  const std::vector<Ending> endings = {
      {"SIGHUP", SIGHUP},           {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT},
      {"SIGTERM", SIGTERM},         {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
      {"SIGALRM", SIGALRM},         {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
      {"SIGXCPU", SIGXCPU},         {"SIGIO", SIGIO},         {"SIGPWR", SIGPWR},
      {"SIGSTKFLT", SIGSTKFLT},     {"SIGSYS", SIGSYS},       {"SIGRTMIN", SIGRTMIN},
      {"SIGRTMIN+5", SIGRTMIN + 5}, {"SIGRTMAX", SIGRTMAX},   {"SIGSEGV", SIGSEGV},
      {"SIGBUS", SIGBUS},           {"SIGFPE", SIGFPE},       {"SIGILL", SIGILL},
      {"SIGABRT", SIGABRT},         {"SIGTRAP", SIGTRAP},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    const TempDir dir;
    prepare(dir);
    HeldRun run(dir, "", "", "");
    ASSERT_TRUE(run.all_held()) << run.err();
    run.signal(e.signo);
    EXPECT_EQ(run.status(), 128 + e.signo);
    EXPECT_EQ(run.killed_by(), e.signo) << "ended by the signal itself, not by an exit";
    EXPECT_EQ(run.err(), "");
    expect_untouched(dir);
  }
}

TEST(ConvertSignals, AFaultInAWorkerRemovesTheTemporaryFilesFirst) {
  // Every worker makes the fault at once, in fsync, its temporary file written.
  struct Fault {
    const char* kind;
    int signo;
  };
  for (const Fault& f : {Fault{"segv", SIGSEGV}, Fault{"overflow", SIGSEGV}, Fault{"bus", SIGBUS},
                         Fault{"fpe", SIGFPE}, Fault{"ill", SIGILL}, Fault{"trap", SIGTRAP},
                         Fault{"abort", SIGABRT}}) {
    SCOPED_TRACE(f.kind);
    const TempDir dir;
    prepare(dir);
    HeldRun run(dir, "", "", f.kind);
    ASSERT_TRUE(run.all_held()) << run.err();
    run.let_go();
    EXPECT_EQ(run.status(), 128 + f.signo);
    EXPECT_EQ(run.killed_by(), f.signo) << "ended by the signal itself, not by an exit";
    EXPECT_EQ(run.err(), "");
    expect_untouched(dir);
  }
}

TEST(ConvertSignals, NewTargetsNeverAppearWhenTheRunIsEnded) {
  // New targets' bytes are in files without a name until whole: a run ended by a signal,
  // or by a fault in a worker, leaves the folder as it was, empty.
  struct Case {
    const char* name;
    int signo;
    const char* fault;
  };
  for (const Case& e :
       {Case{"SIGINT", SIGINT, ""}, Case{"SIGTERM", SIGTERM, ""}, Case{"segv", SIGSEGV, "segv"}}) {
    SCOPED_TRACE(e.name);
    const TempDir dir;
    for (const std::string& stem : kStems) dir.write(stem + ".pic", pattern_picture(stem[0]));
    dir.mkdir("out");
    HeldRun run(dir, "", "", e.fault);
    ASSERT_TRUE(run.all_held()) << run.err();
    if (*e.fault != '\0')
      run.let_go();
    else
      run.signal(e.signo);
    EXPECT_EQ(run.status(), 128 + e.signo);
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << "nothing left in the folder";
  }
}

TEST(ConvertSignals, ATargetMadeDuringTheRunIsReplacedWhole) {
  // Planned as new, made by someone else while the run works: the whole file takes its
  // place as it would an old target's, keeping its permissions, and nothing is left beside.
  const TempDir dir;
  for (const std::string& stem : kStems) dir.write(stem + ".pic", pattern_picture(stem[0]));
  dir.mkdir("out");
  HeldRun run(dir, "", "", "");
  ASSERT_TRUE(run.all_held()) << run.err();
  const std::string late = dir.write("out/a.png", "made meanwhile");
  ASSERT_EQ(::chmod(late.c_str(), 0600), 0);
  run.let_go();
  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.err(), "");
  for (const std::string& stem : kStems)
    EXPECT_TRUE(decode_png_file(dir.file("out/" + stem + ".png"))) << stem << " written whole";
  struct stat info {};
  ASSERT_EQ(::stat(late.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_EQ(temporaries_in(dir.file("out")), 0);
}

TEST(ConvertSignals, ASignalIgnoredAtStartStaysIgnored) {
  // Under nohup, and as a shell starts a background job (SIGINT and SIGQUIT ignored).
  struct Ignored {
    const char* name;
    std::string shell, launcher;
    std::vector<int> sent;
  };
  for (const Ignored& c :
       {Ignored{"nohup", "", "nohup", {SIGHUP}},
        Ignored{"background job", "trap '' INT QUIT;", "", {SIGINT, SIGQUIT}},
        Ignored{"trap '' HUP TERM USR1", "trap '' HUP TERM USR1;", "", {SIGHUP, SIGTERM, SIGUSR1}},
        // A fault signal ignored at start is not taken over either: sent from outside,
        // it must not remove a running replace's temporary files.
        Ignored{"trap '' TRAP", "trap '' TRAP;", "", {SIGTRAP}}}) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    prepare(dir);
    HeldRun run(dir, c.shell, c.launcher, "");
    ASSERT_TRUE(run.all_held()) << run.err();
    for (const int s : c.sent) run.signal(s);
    run.let_go();
    EXPECT_EQ(run.status(), 0);
    EXPECT_EQ(run.err(), "");
    for (const std::string& stem : kStems)
      EXPECT_TRUE(decode_png_file(dir.file("out/" + stem + ".png"))) << stem << " written whole";
    EXPECT_EQ(temporaries_in(dir.file("out")), 0);
  }
}

}  // namespace
}  // namespace zirn_test
