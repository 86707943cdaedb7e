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
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.writes), c.shown);
}

}  // namespace
}  // namespace terminal
