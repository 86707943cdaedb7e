// The layering check itself: on a small tree of two targets, where the lower includes the
// upper in every form a compiler takes, each form is caught; the upper's includes of the
// lower pass; a drawing that is not the build's is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/support.h"

namespace zirn_test {
namespace {

TEST(Layering, EveryFormOfAForbiddenIncludeIsCaught) {
  TempDir tree;
  // "low" links nothing; "high" links low.
  tree.write("layering.txt",
             "zirn_low\tSTATIC_LIBRARY\tlow/low.cc\t\n"
             "zirn_high\tSTATIC_LIBRARY\thigh/high.cc;high/more.cc\tzirn_low\n");
  tree.write("low/low.h", "#pragma once\n");
  tree.write("low/low.cc",
             "#include \"low/low.h\"\n"
             "#include \"low.h\"\n"
             "#include <vector>\n"
             "#include \"high/high.h\"\n"
             "#include <high/high.h>\n"
             "#include \"../high/high.h\"\n"
             "  #  include \"high/shared.h\"\n"
             "#include \"tests/helper.h\"\n");
  tree.write("high/high.h", "#pragma once\n#include \"low/low.h\"\n");
  tree.write("high/shared.h", "#pragma once\n");  // no source of its own: the folder's
  tree.write("high/high.cc", "#include \"high/high.h\"\n#include \"shared.h\"\n");
  tree.write("high/more.cc", "#include <low/low.h>\n#include \"../low/low.h\"\n");
  tree.write("tests/helper.h", "#pragma once\n");
  const std::string drawing =
      "<!-- layers: drawn by tests/layering/check_layering -->\n\n"
      "    -                               <- low\n"
      "    low                             <- high\n\n"
      "<!-- end of layers -->\n";
  tree.write("architecture.md", "# x\n" + drawing);
  const std::string tool = ZIRN_CHECK_LAYERING;
  ProgramResult r =
      run_program({tool, tree.file("layering.txt"), tree.path(), tree.file("architecture.md")});
  EXPECT_EQ(r.status, 1);
  for (int line = 4; line <= 8; ++line)
    EXPECT_NE(r.err.find("low/low.cc:" + std::to_string(line) + ": includes "), std::string::npos)
        << "line " << line << " of low.cc\n"
        << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;

  // Without the forbidden ones, all is well; with a drawing that is not the build's, not.
  tree.write("low/low.cc", "#include \"low/low.h\"\n#include \"low.h\"\n");
  r = run_program({tool, tree.file("layering.txt"), tree.path(), tree.file("architecture.md")});
  EXPECT_EQ(r.status, 0) << r.err;
  tree.write("architecture.md", "# x\n" + drawing.substr(0, drawing.find("    low ")));
  r = run_program({tool, tree.file("layering.txt"), tree.path(), tree.file("architecture.md")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not the build's"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zirn_test
