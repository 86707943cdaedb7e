// The terminal keyboard on a pseudo-terminal: keys typed ahead during detection come
// first and in order, then what the terminal sends; raw mode only from the first use.
#include "terminal/keyboard.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace terminal {
namespace {

class Pty : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    ::close(master);
    ::close(slave);
  }
  tcflag_t lflag() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t.c_lflag;
  }
  int master = -1, slave = -1;
};

TEST_F(Pty, TypedAheadKeysComeFirstInOrderThenTheTerminal) {
  const tcflag_t cooked = lflag();
  ASSERT_TRUE(cooked & ICANON);
  {
    TerminalKeyboard keys(slave, {});
    EXPECT_EQ(lflag(), cooked);  // built, not yet used: the mode is untouched
    for (std::uint8_t k : {'a', 'b', '\r'}) keys.push_typed_ahead(k);
    ASSERT_EQ(::write(master, "xy", 2), 2);
    EXPECT_TRUE(keys.key_pending());
    EXPECT_FALSE(lflag() & (ICANON | ECHO));  // raw from the first use
    std::string got;
    for (int i = 0; i < 5; ++i) got += static_cast<char>(keys.read_key());
    EXPECT_EQ(got, "ab\rxy");
  }
  EXPECT_EQ(lflag(), cooked);  // given back when the keyboard goes
}

}  // namespace
}  // namespace terminal
