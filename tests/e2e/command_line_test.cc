// The command line's patterns as the built binary expands them in a real folder.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zirn_test
