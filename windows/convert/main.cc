// zirn-convert.exe: raw pictures to PNG and images to raw pictures on Windows. The entry
// takes the command line as UTF-16 (wmain, so that any name arrives whole), hands it to the
// converter's own parser as UTF-8, and writes its lines to standard error: to a console as
// UTF-16 (WriteConsoleW, which shows every name), anywhere else as UTF-8 bytes. Its usage
// text is its own (usage.h): the same options, in the words that are true on Windows.
#include <windows.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "convert/options.h"
#include "text/visible.h"
#include "windows/convert/files.h"
#include "windows/convert/run.h"
#include "windows/convert/usage.h"
#include "windows/convert/wide.h"

#ifndef ZIRN_VERSION
#define ZIRN_VERSION "unknown"
#endif

namespace {

// Writes `text` to the standard handle `which` as it is; a closed one is nobody's loss.
void put(DWORD which, std::string_view text) {
  const HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode) != 0) {
    const std::wstring wide = winconvert::utf16(text);
    DWORD wrote = 0;
    ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &wrote, nullptr);
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    if (::WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote,
                    nullptr) == 0 ||
        wrote == 0)
      return;
    done += wrote;
  }
}

// Ctrl+C, Ctrl+Break or the console closing: no half-written file stays behind, then the
// run ends as the system ends it.
BOOL WINAPI on_console_end(DWORD) {
  winconvert::remove_temporary_files();
  return FALSE;
}

int run(int argc, wchar_t** argv) {
  std::vector<std::string> owned;
  owned.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 1; i < argc; ++i) owned.push_back(winconvert::utf8(argv[i]));
  const std::vector<std::string_view> args(owned.begin(), owned.end());
  const convert::Command command = convert::parse_command_line(args);
  switch (command.action) {
    case convert::Action::help:
      put(STD_OUTPUT_HANDLE, winconvert::usage_text());
      return 0;
    case convert::Action::version:
      put(STD_OUTPUT_HANDLE, "zirn-convert " ZIRN_VERSION "\n");
      return 0;
    case convert::Action::usage_error:
      put(STD_ERROR_HANDLE, "zirn-convert: " + text::visible(command.error) + "\n");
      put(STD_ERROR_HANDLE, winconvert::usage_text());
      return 2;
    case convert::Action::convert:
      break;
  }
  ::SetConsoleCtrlHandler(on_console_end, TRUE);
  return winconvert::run(command.options, [](std::string_view line) {
    put(STD_ERROR_HANDLE, std::string(line) + "\n");
  });
}

}  // namespace

// The entry mingw-w64's start-up calls with the wide command line (-municode).
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    put(STD_ERROR_HANDLE, std::string("zirn-convert: ") + e.what() + "\n");
    return 1;
  }
}
