// The machine on fakes: when the display is shown (once per key wait, only in a picture
// mode, again only after a change), when it is left (the console's reset sequence, the
// end of the run), and the console's text and key entries.
#include "emulator/emulated_machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/machine_fakes.h"

namespace zirn_test {
namespace {

class MachineRules : public MachineTest {
 protected:
  void picture_mode() {
    video().port_out(emulator::kCrtcIndexPort, 6);  // vertical displayed
    video().port_out(emulator::kCrtcDataPort, 30);  // 30 rows instead of 25
  }
  std::uint8_t wait_key() {
    return static_cast<std::uint8_t>(machine().far_call(emulator::kConsoleInputEntry, 0));
  }
  void text(std::string_view t) {
    machine().character_output(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  }
};

TEST_F(MachineRules, ShownOncePerWaitInAPictureModeAndLeftOnTheResetSequence) {
  keys({'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(wait_key(), 'a');  // the console's own text mode: nothing to show
  EXPECT_TRUE(screen_log.empty());

  picture_mode();
  EXPECT_EQ(wait_key(), 'b');
  EXPECT_EQ(wait_key(), 'c');  // nothing changed: not sent again
  EXPECT_EQ(screen_log, (std::vector<std::string>{"show 640x270"}));

  const std::vector<std::uint8_t> byte = {0xFF};
  video().port_out(emulator::kVideoControlPort, 0x08);
  video().far_write({0xC000, 0}, byte);
  EXPECT_EQ(wait_key(), 'd');  // the planes changed: shown again
  ASSERT_EQ(screen_log.size(), 2U);
  EXPECT_EQ(screen_log[1], "show 640x270");

  text("x\x1b");
  EXPECT_EQ(screen_log.size(), 2U);  // ESC alone is not the reset
  text("z");
  EXPECT_EQ(screen_log.back(), "back in text mode");
  EXPECT_FALSE(video().in_picture_mode());  // the console's setting is back
  EXPECT_EQ(out, "x\x1bz");
  EXPECT_EQ(wait_key(), 'e');
  EXPECT_EQ(screen_log.size(), 3U);
}

TEST_F(MachineRules, TheFrameShownIsTheDisplayAtTheWait) {
  picture_mode();
  const std::vector<std::uint8_t> bits = {0x80};
  video().port_out(emulator::kVideoControlPort, 0x70);
  video().far_write({0xE000, 0}, bits);  // plane 2: green, the top-left pixel
  keys({' '});
  wait_key();
  EXPECT_EQ(screen()->last.at(0, 0), 4);
  EXPECT_EQ(screen()->last.at(1, 0), 0);
}

TEST_F(MachineRules, StringOutputStopsAtTheDollarAndTerminateLeavesFirst) {
  picture_mode();
  keys({' '});
  wait_key();
  machine().string_output("not enough memory\n$ never");
  EXPECT_EQ(out, "not enough memory\n");
  try {
    machine().terminate(0x1203);
    FAIL() << "terminate returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 3);
  }
  EXPECT_EQ(screen_log.back(), "back in text mode");
}

TEST_F(MachineRules, StatusEntryAnswersOnlyFunctionTwo) {
  keys({'k'});
  EXPECT_EQ(machine().far_call(emulator::kConsoleStatusEntry, 0x0200), emulator::kKeyWaitingFlag);
  EXPECT_EQ(machine().far_call(emulator::kConsoleStatusEntry, 0x0100), 0x0100);
  EXPECT_EQ(machine().far_call(emulator::FarAddress{0x0040, 0x0012}, 0x1234), 0x1234);
}

}  // namespace
}  // namespace zirn_test
