// tmux: the answers that say it lets pixel protocols through (a private tmux server is
// asked in tests/e2e/tmux_passthrough_test.cc).
#include "terminal/tmux.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/png_decode.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

TEST(Tmux, AnswersThatAllowPassthrough) {
  // "all" comes from tmux 3.4 on, which also passes sequences of panes not in view.
  for (const char* yes : {"on\n", "all\n", "on", "all\r\n"}) EXPECT_TRUE(passthrough_allowed(yes));
  for (const char* no : {"off\n", "", "\n", "onward", "o"}) EXPECT_FALSE(passthrough_allowed(no));
}

}  // namespace
}  // namespace terminal
