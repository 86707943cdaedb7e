// Text on a terminal: control bytes shown visibly, the reset sequence swallowed.
#include "terminal/text_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace terminal {
namespace {

std::string filtered(const std::vector<std::string>& writes) {
  std::string text;
  TerminalTextFilter f([&](std::string_view t) { text += t; });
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
      {{"\x9b"
        "31m"},
       "M-^[31m"},                         // a raw C1 byte, outside any character
      {{"\xc2", "\x9b"}, "M-^["},          // the UTF-8 form split over two writes
      {{"\xe2\x9b\x80"}, "\xe2\x9b\x80"},  // 0x9B inside a character stays
      {{"\xe2\x80", "x"}, "\xe2\x80x"},    // a character cut short
      {{"\xa9\xff"}, "\xa9\xff"},          // stray bytes that are no controls
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.writes), c.shown);
}

TEST(TerminalText, TitlesShowEveryControlByteVisibly) {
  EXPECT_EQ(visible_title("pics/a.pic"), "pics/a.pic");
  EXPECT_EQ(visible_title("a\tb\r\n\x1bz\x07"), "a^Ib^M^J^[z^G");
  EXPECT_EQ(visible_title("\x9b"
                          "2J caf\xc3\xa9"),
            "M-^[2J caf\xc3\xa9");
  EXPECT_EQ(visible_title("\x1b"), "^[");
}

}  // namespace
}  // namespace terminal
