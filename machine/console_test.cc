// Console text: CR before LF and everything else unchanged; the key entries and exit.
#include "machine/console.h"

#include <gtest/gtest.h>

#include "tests/support/machine_fakes.h"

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
  EXPECT_EQ(machine().far_call(machine::system_entry_table[0], 0x1234), 0x1234);
}

}  // namespace
}  // namespace zirn_test
