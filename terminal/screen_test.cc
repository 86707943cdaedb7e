// The terminal screen in-process, on a pipe: what it leaves for an emergency restore, and
// the next way to draw when one cannot.
#include "terminal/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "posix/unique_fd.h"
#include "protocols/escapes.h"
#include "terminal/restore.h"
#include "terminal/strip_deflater.h"
#include "tests/support/failing_new.h"
#include "tests/support/support.h"

namespace terminal {

namespace escapes = protocols::escapes;
namespace {

std::string drain(int fd) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  return got;
}

TEST(TerminalScreen, EmergencyRestoreClosesAnOpenStringFirstThenLeaves) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  posix::UniqueFd read_end(fds[0]), write_end(fds[1]);
  ::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20);
  {
    TerminalScreen screen(write_end.get(), QueryLine{}, [](const char* name) -> const char* {
      return std::string_view(name) == "TERM" ? "xterm" : nullptr;
    });
    screen.show(zirn_test::test_frame(), "a.pic");
    const std::string drawn = drain(read_end.get());
    ASSERT_EQ(
        drawn.rfind(std::string(escapes::kTitlePush) + std::string(escapes::kAlternateScreenOn), 0),
        0U);
    EXPECT_NE(drawn.find(escapes::set_window_title("a.pic")), std::string::npos);
    // A signal ends the run now, maybe in the middle of a sequence.
    restore_terminal_now();
    const std::string restored = drain(read_end.get());
    EXPECT_EQ(restored,
              std::string(escapes::kStringTerminator) + std::string(escapes::kSgrReset) +
                  std::string(escapes::kEraseDisplay) + std::string(escapes::kEraseDisplay) +
                  std::string(escapes::kCursorHome) + std::string(escapes::kCursorShow) +
                  std::string(escapes::kAlternateScreenOff) + std::string(escapes::kTitlePop));
    restore_terminal_now();  // what was restored is not restored twice
    EXPECT_EQ(drain(read_end.get()), "");
  }
}

TEST(TerminalScreen, AWayThatCannotDrawIsFollowedByTheNext) {
  // kitty's PNG is deflated on the deflater's helpers; with no memory for a strip there,
  // kitty cannot draw the picture, and the next way (symbols) draws it instead.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "no helper on one core";
  bool failed_once = false;
  for (int round = 0; round < 20 && !failed_once; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    posix::UniqueFd read_end(fds[0]), write_end(fds[1]);
    ::fcntl(write_end.get(), F_SETPIPE_SZ, 1 << 20);
    TerminalScreen screen(write_end.get(), QueryLine{}, [](const char* name) -> const char* {
      return std::string_view(name) == "TERM" ? "xterm-kitty" : nullptr;
    });
    {
      const zirn_test::FailingAllocations no_memory(StripDeflater::kStripBytes,
                                                    2 * StripDeflater::kStripBytes);
      screen.show(zirn_test::test_frame(), "a.pic");
      failed_once = zirn_test::FailingAllocations::failed() > 0;
    }
    const std::string drawn = drain(read_end.get());
    if (!failed_once) {
      ASSERT_EQ(screen.way()->protocol, Protocol::kitty);
      continue;
    }
    ASSERT_TRUE(screen.way());
    EXPECT_NE(screen.way()->protocol, Protocol::kitty) << "kitty kept, though it drew nothing";
    const std::size_t kitty = drawn.find("\x1b_G");
    ASSERT_NE(kitty, std::string::npos);
    EXPECT_NE(drawn.find("\xe2\x96", kitty), std::string::npos) << "no symbols after kitty's try";
    screen.end_picture_screen();
  }
  ASSERT_TRUE(failed_once) << "no helper ever made a strip";
}

}  // namespace
}  // namespace terminal
