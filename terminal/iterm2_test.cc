// iTerm2 inline images and tmux passthrough wrapping.
#include "protocols/iterm2.h"

#include <gtest/gtest.h>

#include "picture/base64.h"
#include "protocols/kitty.h"
#include "terminal/tmux.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

TEST(Encodings, Iterm2AndTmuxWrapping) {
  const std::string png = "\x89PNG fake";
  EXPECT_EQ(protocols::iterm2_sequence(png, 640, 480),
            "\x1b]1337;File=inline=1;size=9;width=640px;height=480px;preserveAspectRatio=0:" +
                picture::base64_encode(png) + "\a");
  EXPECT_EQ(tmux_wrap("\x1b_Ga=d\x1b\\"), "\x1bPtmux;\x1b\x1b_Ga=d\x1b\x1b\\\x1b\\");
  const std::string wrapped = wrap_for_outer_terminal(protocols::kitty_sequence(png));
  EXPECT_EQ(wrapped.rfind("\x1bPtmux;\x1b\x1b_Ga=T,f=100,q=2,C=1,m=0;", 0), 0U);
  // Only control strings go to the outer terminal, consecutive ones in one passthrough
  // sequence; the cursor's moves and erases stay tmux's.
  EXPECT_EQ(wrap_for_outer_terminal("\x1b[2J\x1b_Ga=d\x1b\\\x1b_Gb\x1b\\\x1b[1;1H\x1b]1337;x\a"),
            "\x1b[2J\x1bPtmux;\x1b\x1b_Ga=d\x1b\x1b\\\x1b\x1b_Gb\x1b\x1b\\\x1b\\\x1b[1;1H"
            "\x1bPtmux;\x1b\x1b]1337;x\a\x1b\\");
  // Too long for tmux to take in one: each string in its own.
  const std::string chunk = "\x1b_G" + std::string(kTmuxSequenceLimit / 2, 'a') + "\x1b\\";
  const std::string two = wrap_for_outer_terminal(chunk + chunk);
  EXPECT_EQ(two, tmux_wrap(chunk) + tmux_wrap(chunk));
  struct B64 {
    std::string in, out;
  };
  for (const B64& c : {B64{"", ""}, B64{"f", "Zg=="}, B64{"fo", "Zm8="}, B64{"foo", "Zm9v"},
                       B64{"foobar", "Zm9vYmFy"}, B64{"\xff\xfe", "//4="}})
    EXPECT_EQ(picture::base64_encode(c.in), c.out);
}

}  // namespace
}  // namespace terminal
