// tmux: whether passthrough is allowed, read from a private tmux server.
#include "terminal/tmux.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

// tmux answers whether it lets pixel protocols through: a private tmux server, asked
// the way zirn asks from inside it.
TEST(Tmux, PassthroughSettingIsRead) {
  if (!zirn_test::run_command("command -v tmux >/dev/null 2>&1")) GTEST_SKIP() << "no tmux";
  zirn_test::TempDir d;
  const zirn_test::ProgramHome home;
  const std::string socket = d.file("tmux.sock");
  const std::string tmux = "tmux -S " + socket + " -f /dev/null ";
  ASSERT_TRUE(home.run(tmux + "new-session -d -s zirn 'sleep 30'"));
  ::setenv("TMUX", (socket + ",1,0").c_str(), 1);
  for (const char* value : {"off", "on"}) {
    ASSERT_TRUE(home.run(tmux + "set-option -g allow-passthrough " + value));
    EXPECT_EQ(tmux_allows_passthrough(2000), std::string(value) == "on") << value;
  }
  (void)home.run(tmux + "kill-server");
  ::unsetenv("TMUX");
}

TEST(Tmux, AnswersThatAllowPassthrough) {
  // "all" comes from tmux 3.4 on, which also passes sequences of panes not in view.
  for (const char* yes : {"on\n", "all\n", "on", "all\r\n"}) EXPECT_TRUE(passthrough_allowed(yes));
  for (const char* no : {"off\n", "", "\n", "onward", "o"}) EXPECT_FALSE(passthrough_allowed(no));
}

}  // namespace
}  // namespace terminal
