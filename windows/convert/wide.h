// Names between the converter's UTF-8 and Windows's UTF-16: every name a user gives reaches
// the program as UTF-16 (wmain), is UTF-8 inside it (the shared command line, the
// messages), and goes back to UTF-16 for every call of the system's wide API.
#pragma once

#include <string>
#include <string_view>

namespace winconvert {

// UTF-16 to UTF-8. A lone surrogate (a name Windows allows but no UTF-8 can hold) becomes
// U+FFFD, as WideCharToMultiByte makes it.
[[nodiscard]] std::string utf8(std::wstring_view text);
// UTF-8 to UTF-16.
[[nodiscard]] std::wstring utf16(std::string_view text);

}  // namespace winconvert
