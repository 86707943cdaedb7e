// zirn-convert.exe's usage text: the Linux converter's options (its parser is the same
// code), in the words that are true on Windows: which formats Windows reads and writes,
// and what the limits bound there.
#pragma once

#include <string_view>

namespace winconvert {

// The usage text, ending in a newline.
[[nodiscard]] std::string_view usage_text();

}  // namespace winconvert
