// tmux: whether passthrough is allowed, read from a private tmux server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "terminal/tmux.h"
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
  // A session keeps the server up; its command only has to outlast the test.
  ASSERT_TRUE(home.run(tmux + "new-session -d -s zirn 'sleep 30'"));
  ::setenv("TMUX", (socket + ",1,0").c_str(), 1);
  for (const char* value : {"off", "on"}) {
    ASSERT_TRUE(home.run(tmux + "set-option -g allow-passthrough " + value));
    EXPECT_EQ(tmux_allows_passthrough(2000), std::string(value) == "on") << value;
  }
  (void)home.run(tmux + "kill-server");
  ::unsetenv("TMUX");
}

}  // namespace
}  // namespace terminal
