// zirn-view.exe: the pictures named on the command line (each argument one name, in
// UTF-16, as Explorer passes a double-clicked file: zirn-view.exe "%1") in a window, one
// after another. Exit status as zirn's: 0 all opened, 1 one did not, 2 no names.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

#include "windows/shell/view/session.h"
#include "windows/shell/view/window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*command*/, int show) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> names;
  for (int i = 1; arguments != nullptr && i < count; ++i) names.emplace_back(arguments[i]);
  if (arguments != nullptr) LocalFree(static_cast<HLOCAL>(arguments));
  view::Session session(std::move(names));
  return view::run_window(instance, session, show);
}
