// Console text: CR before LF, the terminal's safe display of control bytes, and the
// reset sequence; key entries and exit.
#include "machine/console.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "tests/fakes.h"

namespace zirn_test {
namespace {

class PutText : public MachineTest {};

TEST_F(PutText, SendsCrBeforeEachLfAndEverythingElseUnchanged) {
  struct Case {
    const char* text;
    std::string sent;
  };
  const Case cases[] = {
      {"Cant Open ", "Cant Open "},   {"\n", "\r\n"},     {"", ""},
      {"a\nb\n\n", "a\r\nb\r\n\r\n"}, {"\r\n", "\r\r\n"}, {"\t\x1bz\x7f", "\t\x1bz\x7f"},
  };
  for (const Case& c : cases) {
    out.clear();
    machine::put_text(c.text);
    EXPECT_EQ(out, c.sent) << c.text;
  }
}

TEST_F(PutText, KeyEntriesAndExit) {
  keys({'a', 13});
  EXPECT_EQ(machine::key_pending(), 0x4000);
  EXPECT_EQ(machine::read_key(), 'a');
  EXPECT_EQ(machine::read_key(), 13);
  EXPECT_EQ(machine::key_pending(), 0);  // the only waiting key was taken
  try {
    machine::exit_program(0x1203);
    FAIL() << "exit_program returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 3);
  }
  // Entries the program does not use do nothing.
  EXPECT_EQ(platform::machine().far_call(machine::system_entry_table[0], 0x1234), 0x1234);
}

std::string filtered(const std::vector<std::string>& writes) {
  std::string text;
  platform::TerminalTextFilter f([&](std::string_view t) { text += t; });
  for (const std::string& w : writes)
    f.write(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(w.data()), w.size()));
  f.finish();
  return text;
}

TEST(TerminalText, ShowsControlBytesVisiblyAndSwallowsReset) {
  struct Case {
    std::vector<std::string> writes;
    std::string shown;
  };
  const Case cases[] = {
      {{"Cant Open a.pic\r\n"}, "Cant Open a.pic\r\n"},
      {{"\t tab"}, "\t tab"},
      {{"\x1bz"}, ""},
      {{"\x1b", "z"}, ""},  // split over two writes
      {{"x\x1b[2Jy"}, "x^[[2Jy"},
      {{"\x1b"}, "^["},  // held back, then shown at the end
      {{"\x07\x08\x7f\x01"}, "^G^H^?^A"},
      {{"\xc2\x9b"
        "31m"},
       "M-^[31m"},                                                 // UTF-8 for the C1 CSI
      {{"caf\xc3\xa9 \xe2\x80\x94"}, "caf\xc3\xa9 \xe2\x80\x94"},  // text stays text
      {{"\xc2\xa0"}, "\xc2\xa0"},
      {{"\x1b\x1bz"}, "^["},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.writes), c.shown);
}

}  // namespace
}  // namespace zirn_test
