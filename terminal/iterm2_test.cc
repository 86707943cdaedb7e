// iTerm2 inline images and tmux passthrough wrapping.
#include "terminal/iterm2.h"

#include <gtest/gtest.h>

#include "picture/base64.h"
#include "terminal/kitty.h"
#include "terminal/tmux.h"
#include "tests/support/support.h"

namespace terminal {
namespace {

TEST(Encodings, Iterm2AndTmuxWrapping) {
  const std::string png = "\x89PNG fake";
  EXPECT_EQ(iterm2_sequence(png, 640, 480, false),
            "\x1b]1337;File=inline=1;size=9;width=640px;height=480px;preserveAspectRatio=0:" +
                picture::base64_encode(png) + "\a");
  EXPECT_EQ(tmux_wrap("\x1b_Ga=d\x1b\\"), "\x1bPtmux;\x1b\x1b_Ga=d\x1b\x1b\\\x1b\\");
  const std::string wrapped = kitty_sequence(png, true);
  EXPECT_EQ(wrapped.rfind("\x1bPtmux;\x1b\x1b_Ga=T,f=100,q=2,C=1,m=0;", 0), 0U);
  struct B64 {
    std::string in, out;
  };
  for (const B64& c : {B64{"", ""}, B64{"f", "Zg=="}, B64{"fo", "Zm8="}, B64{"foo", "Zm9v"},
                       B64{"foobar", "Zm9vYmFy"}, B64{"\xff\xfe", "//4="}})
    EXPECT_EQ(picture::base64_encode(c.in), c.out);
}

}  // namespace
}  // namespace terminal
