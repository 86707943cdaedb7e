// The built zirn binary end to end: its standard output byte for byte, its exit status,
// keys from pipes and from a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <regex>

#include "tests/support/support.h"

namespace zirn_test {
namespace {

// Runs the built program as a child process in a fresh directory of sample pictures and judges it
// only from outside: output, exit status, peak memory and terminal mode. Through pipes, each
// picture reached leaves one reset sequence in the output, so the expected text also counts
// pictures. On a pseudo-terminal the order of sends and waits matters, since the program asks the
// terminal a question before it draws.
const std::string kUsage =
    "Usage: zirn file1 file2 ....\r\n"
    "\tdisplays a bitmap image of 1 or more files\r\n"
    "\thit space bar for next file or CR to quit\r\n";
const std::string kReset = "\x1bz";

class Binary : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so files a test adds, such as one named --help,
  // do not reach the others. The fifo has no writer: a plain blocking open of it for reading would
  // hang instead of failing.
  void SetUp() override {
    dir.write("a.pic", pattern_picture(1));
    dir.write("b.pic", pattern_picture(2));
    dir.write("short.pic", pattern_picture(3, 1000));
    dir.write("long.pic", pattern_picture(4, 200000));
    dir.mkdir("sub");
    ::mkfifo(dir.file("fifo").c_str(), 0600);
  }
  TempDir dir;
};

TEST_F(Binary, OutputAndStatusThroughPipes) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string keys;
    std::string out;
    int status;
  };
  // A key is used up only by a picture that opened. With missing, a.pic, b.pic and one Return, the
  // failed open leaves the Return unread, a.pic sends its reset, and the Return then ends the run
  // before b.pic. Status is 2 with no names, 1 once an open or read has failed, else 0; names
  // never reached do not count. /proc/self/mem opens but cannot be read at offset 0, so its reset
  // comes before the error, and a.pic is not shown.
  const Case cases[] = {
      {"no names", {}, "", kUsage, 2},
      {"two pictures", {"a.pic", "b.pic"}, "  ", kReset + kReset, 0},
      {"missing among good",
       {"a.pic", "missing", "b.pic"},
       "xy",
       kReset + "Cant Open missing\r\n" + kReset,
       1},
      {"return after first", {"a.pic", "b.pic", "missing"}, "\r", kReset, 0},
      {"return after a failed open",
       {"missing", "a.pic", "b.pic"},
       "\r",
       "Cant Open missing\r\n" + kReset,
       1},
      {"escape and letters go on",
       {"a.pic", "b.pic", "a.pic"},
       "\x1bq ",
       kReset + kReset + kReset,
       0},
      {"read error", {"/proc/self/mem", "a.pic"}, " ", kReset + "File read error\r\n", 1},
      {"directory and fifo", {"sub", "fifo"}, "", "Cant Open sub\r\nCant Open fifo\r\n", 1},
      {"short and long files", {"short.pic", "long.pic"}, "  ", kReset + kReset, 0},
      {"end of input is Return", {"a.pic", "b.pic", "missing"}, "", kReset, 0},
      {"each byte one picture",
       {"a.pic", "b.pic", "a.pic", "b.pic"},
       "  \r",
       kReset + kReset + kReset,
       0},
      {"names go out exactly",
       {"\x1b[31mred", "A.PIC"},
       " ",
       "Cant Open \x1b[31mred\r\n" + kReset,
       1},
  };
  for (const Case& c : cases) {
    const RunResult r = run_zirn(c.args, c.keys, dir.path());
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

// --help and --version answer as GNU programs do: the text on standard output, nothing on
// standard error, status 0, the terminal not touched; anywhere among the names. A
// picture of either name still opens by its path.
TEST_F(Binary, HelpAndVersionAnswerOnStandardOutput) {
  const ProgramResult help = run_program({zirn_binary(), "--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: zirn NAME...\n", 0), 0U) << help.out;
  EXPECT_NE(help.out.find("man zirn"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("zirn-convert"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find('\r'), std::string::npos) << "text with CR LF: " << help.out;

  const ProgramResult version = run_program({zirn_binary(), "--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(std::regex_match(version.out, std::regex("zirn 1\\.[0-9]+\\.[0-9]+\n")))
      << version.out;

  // --version stands before --help, so it wins, even though a picture's name comes first.
  EXPECT_EQ(run_program({zirn_binary(), "a.pic", "--version", "--help"}, dir.path()).out,
            version.out)
      << "the first of them answers";
  // Every write to /dev/full fails with no space left, so the lost help text has to show in the
  // status and on standard error.
  const ProgramResult full = run_program({zirn_binary(), "--help"}, dir.path(), "exec >/dev/full;");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err.rfind("zirn: write error: ", 0), 0U) << full.err;

  // The ./ keeps the argument from being equal to the option, so it is opened as a file.
  dir.write("--help", pattern_picture(5));
  const RunResult picture = run_zirn({"./--help"}, " ", dir.path());
  EXPECT_EQ(picture.out, kReset);
  EXPECT_EQ(picture.status, 0);
}

TEST_F(Binary, HelpOnATerminalLeavesItsModeAlone) {
  PtyProcess p({zirn_binary(), "--help"}, {.cwd = dir.path(), .start_raw = false});
  const termios before = p.initial_mode();
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  EXPECT_NE(p.output().find("Usage: zirn NAME..."), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find('\x1b'), std::string::npos) << "a query or a picture sent";
  termios after{};
  tcgetattr(p.slave(), &after);
  // c_lflag holds echo and line mode, the flags a program changes to read single keys.
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(Binary, MemoryStaysFlatOverManyFiles) {
#ifdef ZIRN_SANITIZED
  GTEST_SKIP() << "the sanitizer's quarantine keeps freed buffers resident";
#endif
  // One picture's peak is the baseline. The 4096 KB allowed above it, spread over 10000 pictures,
  // is about 419 bytes each, so even a small leak per file shows.
  const RunResult one = run_zirn({"a.pic"}, " ", dir.path());
  std::vector<std::string> many(10000, "a.pic");
  const RunResult lots = run_zirn(many, std::string(10000, ' '), dir.path());
  ASSERT_EQ(lots.status, 0);
  // Two bytes of reset for each of 10000 pictures, and no error text.
  ASSERT_EQ(lots.out.size(), 20000U);
  // The argument strings alone account for well under a megabyte.
  EXPECT_LT(lots.max_rss_kb, one.max_rss_kb + 4096) << one.max_rss_kb;
}

TEST_F(Binary, TerminalKeysTypedAheadAreDrainedAndModeIsRestored) {
  PtyProcess p({zirn_binary(), "a.pic", "b.pic", "missing"}, {.cwd = dir.path()});
  const termios before = p.initial_mode();
  p.send("xyz");  // all typed before the first picture is up
  ASSERT_TRUE(p.wait_for_text("\x1b[c", kPatience));
  // The reply to the device attributes query just awaited. It names no sixel support (attribute
  // 4), and the picture then comes as half blocks.
  p.send("\x1b[?1;2c");
  ASSERT_TRUE(p.wait_for_text("\xe2\x96\x80", kPatience));  // the picture, as symbols
  EXPECT_TRUE(p.wait_for_key_wait()) << "the keys typed ahead should not answer the picture";
  p.send("\r");
  EXPECT_EQ(p.wait_exit(kPatience), 0);
  // Had the early keys counted, x would have passed a.pic and y b.pic, and the missing name would
  // have been reported.
  EXPECT_EQ(p.output().find("Cant Open"), std::string::npos);
  termios after{};
  tcgetattr(p.slave(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST_F(Binary, TerminalShowsControlBytesOfNamesVisibly) {
  // Sent raw, this name would set the window's title.
  PtyProcess p({zirn_binary(), "\x1b]0;title\x07"}, {.cwd = dir.path(), .start_raw = false});
  EXPECT_EQ(p.wait_exit(kPatience), 1);
  EXPECT_NE(p.output().find("Cant Open ^[]0;title^G\r"), std::string::npos) << p.output();
  EXPECT_EQ(p.output().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace zirn_test
