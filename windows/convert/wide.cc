// The conversions, by the system's own converter.
#include "windows/convert/wide.h"

#include <windows.h>

namespace winconvert {

// Converts whole strings between UTF-16 and UTF-8 with two system calls each: the first measures,
// the second fills a string of exactly that size. Empty text returns early because the system
// rejects a zero length, and a failed measurement gives an empty string.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
  return out;
}

// Malformed UTF-8 becomes U+FFFD, since no flag asks for an error.
std::wstring utf16(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace winconvert
