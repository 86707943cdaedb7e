// The start-up: memory check, splitting of the command tail, wildcard expansion over a
// real directory, and the command line end to end.
#include "startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/machine_fakes.h"
#include "tests/support/support.h"

namespace zirn_test {
namespace {

using startup::ArgumentTable;

// Checks the start-up at three depths: the memory arithmetic alone, the argument table over a real
// temporary directory, and whole runs against the fake machine. Whole runs end in an ExitCalled
// exception, which carries the status that a real process would end with. The directory tests
// change the working directory and must restore it.
TEST(MemoryCheck, BoundaryOfTheGrantedParagraphs) {
  constexpr std::uint16_t ds = 0x1000;
  struct Case {
    std::uint16_t top;
    bool ok;
  };
  // 46 paragraphs give 45*16=720 bytes, short of the 735 needed; 47 give 736. Tops at or below the
  // segment must fail instead of wrapping to a large difference.
  const Case cases[] = {{ds + 46, false}, {ds + 47, true},   {ds, false},   {ds - 1, false},
                        {0, false},       {ds + 4096, true}, {0xFFFF, true}};
  for (const Case& c : cases) EXPECT_EQ(startup::memory_check(c.top, ds), c.ok) << c.top;
}

class StartUp : public MachineTest {};

TEST_F(StartUp, NotEnoughMemoryEndsWithLfAlone) {
  startup::ProgramSegmentPrefix psp{0x1000 + 46, "a.pic"};
  try {
    startup::start(psp, 0x1000);
    // start must not return, so only the exception is a correct way out.
    FAIL() << "returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  // The closing '$' is gone and the line feed has no carriage return before it.
  EXPECT_EQ(out, "not enough memory\n");
}

class Arguments : public ::testing::Test {
 protected:
  void SetUp() override {
    // The long name, the four-letter extension and the name with two dots do not fit the
    // eight-plus-three form, and no expected table lists them. The directory dots holds only names
    // that start with a dot, so its pattern expands to nothing.
    for (const char* f : {"Alpha.PIC", "beta.pic", "Gamma", "ab", "a", "abc", "a1.pic", ".hidden",
                          ".dot.pic", "toolongname.pic", "x.html", "two.dots.pic", "Sub/Card.PIC",
                          "Sub/deep.pic", "dots/.a", "dots/.b"})
      dir.write(f, "x");
    dir.mkdir("Sub/Inner");
    // The old directory is saved before the change, since TearDown needs it to go back while dir
    // still exists.
    ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(cwd_), 0); }
  TempDir dir;
  char cwd_[4096] = {};
};

TEST_F(Arguments, CommandTailToTable) {
  struct Case {
    std::string tail;
    ArgumentTable table;
  };
  const Case cases[] = {
      {"", {"*"}},
      {"    ", {"*"}},
      {"a.pic  B.PIC ", {"*", "a.pic", "B.PIC"}},
      {"a\tb", {"*", "a\tb"}},
      {"*", {"*", "a", "a1.pic", "ab", "abc", "alpha.pic", "beta.pic", "dots", "gamma", "sub"}},
      {"a?", {"*", "a", "ab"}},
      {"SUB/*", {"*", "sub/card.pic", "sub/deep.pic", "sub/inner"}},
      {"Sub\\*.P?C", {"*", "sub\\card.pic", "sub\\deep.pic"}},
      {"Sub/../*",
       {"*", "sub/../a", "sub/../ab", "sub/../abc", "sub/../dots", "sub/../gamma", "sub/../sub"}},
      {"dots/*", {"*"}},
      {"nomatch*", {"*"}},
      {"a.pic nomatch* b", {"*", "a.pic", "b"}},
      {"b* plain a*", {"*", "beta.pic", "plain", "a", "a1.pic", "ab", "abc", "alpha.pic"}},
      {"C:*.PIC c:\\*", {"*"}},
      {"*.pic", {"*", "a1.pic", "alpha.pic", "beta.pic"}},
  };
  for (const Case& c : cases) EXPECT_EQ(startup::argument_names(c.tail), c.table) << c.tail;
}

// Joins the fake machine with a temporary working directory, as the test runs start from the
// pattern to the drawn frames.
class Matches : public MachineTest {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(cwd_), 0); }
  TempDir dir;
  char cwd_[4096] = {};
};

TEST_F(Matches, NamesThatDifferOnlyInCaseAreBothShownUnderTheLowerCaseName) {
  // Needs a file system that tells upper from lower case; otherwise both writes reach the same
  // file.
  dir.write("A.PIC", pattern_picture(1));
  dir.write("a.pic", pattern_picture(2));
  keys({' ', ' '});
  try {
    startup::start({0x1000 + 4096, "*.pic"}, 0x1000);
    FAIL() << "returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 0);
  }
  EXPECT_EQ(screen_log, (std::vector<std::string>{"show 640x480 a.pic", "back in text mode",
                                                  "show 640x480 a.pic", "back in text mode",
                                                  "back in text mode"}));
  ASSERT_EQ(screen()->frames.size(), 2U);
  // Equal names are never swapped, so which comes first is the directory's order: each
  // file once, either way round.
  const picture::Frame& first = screen()->frames[0];
  const picture::Frame& second = screen()->frames[1];
  EXPECT_NE(first, second) << "the same file was shown twice";
  const std::string one = pattern_picture(1), two = pattern_picture(2);
  // Two pixels tell which picture came first; the second frame is then compared with the other one
  // over sixteen pixels of row 1.
  const bool first_is_one =
      first.at(64, 0) == frame_colour(one, 64, 0) && first.at(65, 3) == frame_colour(one, 65, 3);
  const std::string& other = first_is_one ? two : one;
  for (int x = 64; x < 80; ++x) EXPECT_EQ(second.at(x, 1), frame_colour(other, x, 1));
}

TEST(SortNames, UnsignedBytesShorterFirst) {
  // "B" (0x42) comes before "a" (0x61), and the byte 0xe9 after "~" (0x7e); compared as signed, it
  // would come before every ASCII letter. The repeated "a" must survive.
  std::vector<std::string> names = {"b", "\xe9t\xe9", "a", "ab", "", "B", "a", "~"};
  startup::sort_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", "a", "ab", "b", "~", "\xe9t\xe9"}));
}

}  // namespace
}  // namespace zirn_test
