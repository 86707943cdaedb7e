// A Windows program for the viewer's tests, run under wine beside zirn-view.exe: it finds
// the viewer's window and does what the test says, in order, each step waiting for what it
// needs (at most 30 s, then status 3):
//   title TEXT      waits until the window's title is TEXT
//   text FILE       writes the message the window shows in words (its text control)
//   client W H      gives the window a client area of W x H pixels, at the screen's top
//                   left corner, and waits for it
//   where FILE      writes "X Y W H": the client area's place on the screen and its size
//   dpi FILE        writes the window's DPI awareness: 2 per monitor, 1 system, 0 none
//   key VK          sends the key (a virtual-key code, decimal) to the window, and returns
//                   once the window has answered it
//   gone            waits until the window is no more
// Status: 0 done; 3 a wait ran out; 4 a step failed.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// Whether `holds` comes true, checked every 10 ms, within kPatience.
template <typename F>
bool eventually(F holds) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The viewer's window once it is shown (it is found as it is made, before its place).
HWND viewer() {
  HWND window = FindWindowW(L"zirn-view", nullptr);
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

std::wstring title(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

bool write(const wchar_t* path, const std::string& bytes) {
  FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

SIZE client(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

int step(const std::vector<std::wstring>& args, std::size_t& i) {
  const std::wstring& what = args[i++];
  auto arg = [&]() -> std::wstring { return i < args.size() ? args[i++] : std::wstring(); };
  HWND window = nullptr;
  if (what != L"gone" && !eventually([&] { return (window = viewer()) != nullptr; })) return 3;
  if (what == L"title") {
    const std::wstring want = arg();
    return eventually([&] { return title(window) == want; }) ? 0 : 3;
  }
  if (what == L"text") {
    HWND text = GetDlgItem(window, 1);
    const std::wstring path = arg();
    std::wstring words = text != nullptr && IsWindowVisible(text) ? title(text) : L"";
    return write(path.c_str(), utf8(words)) ? 0 : 4;
  }
  if (what == L"client") {
    const int w = std::stoi(arg()), h = std::stoi(arg());
    RECT r{0, 0, w, h};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    // At the screen's top left corner, so that the whole client area is on the screen.
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    return eventually([&] {
      const SIZE s = client(window);
      return s.cx == w && s.cy == h;
    })
               ? 0
               : 3;
  }
  if (what == L"where") {
    POINT at{0, 0};
    ClientToScreen(window, &at);
    const SIZE s = client(window);
    const std::wstring path = arg();
    return write(path.c_str(), std::to_string(at.x) + " " + std::to_string(at.y) + " " +
                                   std::to_string(s.cx) + " " + std::to_string(s.cy) + "\n")
               ? 0
               : 4;
  }
  if (what == L"dpi") {
    const DPI_AWARENESS awareness =
        GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(window));
    const std::wstring path = arg();
    return write(path.c_str(), std::to_string(static_cast<int>(awareness)) + "\n") ? 0 : 4;
  }
  if (what == L"key") {
    const auto vk = static_cast<WPARAM>(std::stoul(arg()));
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
    // Sent, not posted: the step ends when the window has handled the key.
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_KEYDOWN, vk, down, SMTO_NORMAL, 30000, &answer);
    if (IsWindow(window))
      SendMessageTimeoutW(window, WM_KEYUP, vk, down | (1L << 30) | (1L << 31), SMTO_NORMAL, 30000,
                          &answer);
    return 0;
  }
  if (what == L"gone") return eventually([] { return viewer() == nullptr; }) ? 0 : 3;
  return 4;
}

}  // namespace

int wmain(int argc, wchar_t** argv);  // the wide entry (-municode)

int wmain(int argc, wchar_t** argv) {
  // The probe's own pixels are the screen's, as the viewer's are.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size();) {
    const std::wstring what = args[i];
    const int status = step(args, i);
    if (status != 0) {
      std::printf("step %s: status %d\n", utf8(what).c_str(), status);
      return status;
    }
  }
  return 0;
}
