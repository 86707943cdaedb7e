// The terminal screen in-process, on a pipe: what it leaves for an emergency restore.
#include "terminal/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "posix/unique_fd.h"
#include "protocols/escapes.h"
#include "terminal/restore.h"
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

}  // namespace
}  // namespace terminal
