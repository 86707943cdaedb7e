// The command line's patterns as the built binary expands them in a real folder.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

TEST(CommandLine, PatternShowsMatchesSortedThroughLowerCaseNames) {
  TempDir d;
  d.mkdir("A0.PIC");  // a directory: its "Cant Open" line shows where it came in the order
  d.write("B.pic", pattern_picture(1));
  d.mkdir("c1.PIC");
  d.write("skip.txt", "x");
  const RunResult r = run_zirn({"*.PIC"}, " ", d.path());
  EXPECT_EQ(r.out, "Cant Open a0.pic\r\n\x1bzCant Open c1.pic\r\n");
  EXPECT_EQ(r.status, 1);
  const RunResult none = run_zirn({"nothing*"}, "", d.path());
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out.rfind("Usage: zirn", 0), 0U);
}

// The command after "--" takes each name whole: neither split at its spaces nor expanded,
// and a file named "--" is a name there too. The desktop entry's command is run with its
// %F expanded as the Desktop Entry rules say (each file one argument), then by GLib's own
// launcher, as file managers run it.
TEST(CommandLine, TheDesktopEntryHandsEachNameOverWhole) {
  TempDir d;
  d.write("my picture.pic", pattern_picture(1));
  d.write("--", pattern_picture(2));
  const std::string missing = d.file("no such*.pic");
  const std::string entry_path = std::string(ZIRN_SOURCE_DIR) + "/desktop/zirn.desktop";
  const std::string entry = read_file(entry_path);
  const std::size_t exec = entry.find("\nExec=");
  ASSERT_NE(exec, std::string::npos);
  std::istringstream words(entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6));
  std::vector<std::string> args;
  for (std::string w; words >> w;) {
    if (w == "%F")
      args.insert(args.end(), {"my picture.pic", missing, "--"});
    else
      args.push_back(w);
  }
  ASSERT_EQ(args.front(), "zirn");
  args.erase(args.begin());
  const RunResult r = run_zirn(args, "  ", d.path());
  EXPECT_EQ(r.out, "\x1bzCant Open " + missing + "\r\n\x1bz");
  EXPECT_EQ(r.status, 1);

  // A name with a space and one with a pattern's star after "--" on the shell's command
  // line too, and "--" itself after it; before it, the tail is split as ever.
  EXPECT_EQ(run_zirn({"--", "--", "my picture.pic"}, "  ", d.path()).out, "\x1bz\x1bz");
  EXPECT_EQ(run_zirn({"my picture.pic"}, "", d.path()).out,
            "Cant Open my\r\nCant Open picture.pic\r\n");
  EXPECT_EQ(run_zirn({"--"}, "", d.path()).status, 2) << "no names: the usage text";

  if (!run_command("command -v gio >/dev/null")) GTEST_SKIP() << "GLib's gio is not installed";
  // GLib expands the entry itself; the copy differs only in running zirn without a
  // terminal, whose output the pipe then holds (cat ends when zirn does). Keys come from
  // /dev/null: the end of input answers the picture.
  std::string copy = entry;
  const std::size_t terminal = copy.find("\nTerminal=true\n");
  ASSERT_NE(terminal, std::string::npos);
  copy.replace(terminal, 15, "\nTerminal=false");
  const std::string launched = d.write("launch/zirn.desktop", copy);
  const std::string bin = zirn_binary().substr(0, zirn_binary().rfind('/'));
  const ProgramHome home;
  const ProgramResult g = run_program({"/bin/sh", "-c", "gio launch \"$0\" \"$1\" \"$2\" | cat",
                                       launched, missing, d.file("my picture.pic")},
                                      d.path(), home.shell() + " export PATH=" + bin + ":$PATH;");
  EXPECT_EQ(g.out, "Cant Open " + missing + "\r\n\x1bz") << g.err;
}

}  // namespace
}  // namespace zirn_test
