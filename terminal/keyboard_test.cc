// The terminal keyboard on a pseudo-terminal: keys typed ahead during detection come
// first and in order, then what the terminal sends; raw mode only from the first use.
#include "terminal/keyboard.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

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
    keys.feed("ab\r");
    ASSERT_EQ(::write(master, "xy", 2), 2);
    EXPECT_TRUE(keys.key_pending());
    EXPECT_FALSE(lflag() & (ICANON | ECHO));  // raw from the first use
    std::string got;
    for (int i = 0; i < 5; ++i) got += static_cast<char>(keys.read_key());
    EXPECT_EQ(got, "ab\rxy");
  }
  EXPECT_EQ(lflag(), cooked);  // given back when the keyboard goes
}

TEST_F(Pty, RepliesAreNeverKeysHoweverLateAndEscapeStaysAKey) {
  TerminalKeyboard keys(slave, {});
  auto send = [this](const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  // Late replies of every kind, keys typed between them, a reply split in two.
  send(
      "\x1b[?62;4c"
      "a"
      "\x1b_Gi=31;OK\x1b\\"
      "\x1bP>|XTerm(379)\x1b\\"
      "b"
      "\x1b[4;480;640t\x1b[6;20;10t\x1bP1$r0;38:2::1:2:3m\x1b\\"
      "\x1b[?6");
  EXPECT_EQ(keys.read_key(), 'a');
  EXPECT_EQ(keys.read_key(), 'b');
  send("2;4c");  // the rest of the split reply
  EXPECT_FALSE(keys.key_pending());
  // A lone Escape, and keys that merely look like the start of a reply, stay keys.
  send("\x1b");
  EXPECT_TRUE(keys.key_pending());
  EXPECT_EQ(keys.read_key(), 0x1B);
  send("\x1b[A");  // an arrow key: Escape, '[' and 'A'
  std::string got;
  for (int i = 0; i < 3; ++i) got += static_cast<char>(keys.read_key());
  EXPECT_EQ(got, "\x1b[A");
  EXPECT_FALSE(keys.key_pending());
}

TEST_F(Pty, ASequenceBegunWaitsLongerThanAnEscapeAndIsDroppedIfItNeverEnds) {
  TerminalKeyboard keys(slave, {});
  auto send = [this](const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  // A reply whose rest comes 300 ms later (a slow link): dropped whole, not keys. Then
  // replies of forms nobody asked for, an 8-bit one, a UTF-8 character whose last byte is
  // 0x9B (not a CSI), then a key.
  send("\x1b[?6");
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send("2;4c\x1b[4;480;800;0t\x9b?1;2c\x1b]11;rgb:0/0/0\x07\xc3\x9bz");
  });
  std::string got;
  for (int i = 0; i < 3; ++i) got += static_cast<char>(keys.read_key());
  later.join();
  EXPECT_EQ(got, "\xc3\x9bz");
  // A control string that never ends is dropped once nothing more has come for a while.
  const auto started = std::chrono::steady_clock::now();
  send("\x1bP>|cut off");
  EXPECT_FALSE(keys.key_pending());
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(kSequenceGapMs - 100));
  send("k");
  EXPECT_EQ(keys.read_key(), 'k');
}

}  // namespace
}  // namespace terminal
