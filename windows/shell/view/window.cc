// The viewer's Win32 window.
#include "windows/shell/view/window.h"

#include <algorithm>
#include <optional>

#include "picture/format.h"
#include "windows/shell/draw/pixels.h"
#include "windows/shell/view/picture_file.h"

// Win32 hands handles and pointers over in a message's integer parameters.
// NOLINTBEGIN(performance-no-int-to-ptr)
namespace view {
namespace {

// Shows a session's pages in one top-level window. window_proc finds the Viewer stored with the
// window and passes messages to it; a key goes through key_of to the session, and if the page
// changed, show_page reads that page's file and keeps either a frame or a text to show. Drawing
// waits for the paint message, which scales the frame to the client area. Destroying the window
// posts the quit message that ends run_window's loop, and the session's status becomes its result.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr int kTextId = 1;

// What a key press does. Repeats of a key held down count once, as the first press
// answers a page; a modifier alone is no key, as on a terminal.
Key key_of(WPARAM key, LPARAM flags) {
  if ((flags & (1L << 30)) != 0) return Key::ignored;  // already down: a repeat
  switch (key) {
    case VK_RETURN:
      return Key::end;
    case VK_LEFT:
    case VK_UP:
      return Key::back;
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return Key::ignored;
    default:
      return Key::next;
  }
}

draw::Size client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

class Viewer {
 public:
  explicit Viewer(Session& session) : session_(session) {}

  LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l);

 private:
  void show_page();
  void place_text();
  void paint(HDC dc);

  Session& session_;
  HWND window_ = nullptr;
  HWND text_ = nullptr;  // the message in words, shown in place of a picture
  // Empty when the words in text_ are shown instead; paint() then fills the area black.
  std::optional<picture::Frame> frame_;
  draw::Pixels drawn_;  // the client area as last drawn for frame_
};

void Viewer::show_page() {
  // paint() scales again only when the size differs, so without this the next picture in an
  // unchanged window would show the last one's pixels.
  drawn_ = {};
  if (session_.empty()) {
    frame_.reset();
    SetWindowTextW(window_, L"zirn-view");
    SetWindowTextW(text_, usage().c_str());
  } else {
    SetWindowTextW(window_, session_.name().c_str());
    auto opened = open_picture(session_.name());
    if (opened) {
      frame_ = opened.release();
    } else {
      frame_.reset();
      // This sticks in the session: status() stays 1 even if the name opens on a later visit.
      session_.failed();
      SetWindowTextW(text_, cant_open(session_.name()).c_str());
    }
  }
  ShowWindow(text_, frame_ ? SW_HIDE : SW_SHOW);
  InvalidateRect(window_, nullptr, FALSE);
}

// The text's box starts a third of the way down and reaches the bottom edge: in an area 300 high
// it starts at 100 and is 200 high.
void Viewer::place_text() {
  const draw::Size area = client_size(window_);
  // A band across the middle third, the text centred in it.
  MoveWindow(text_, 0, area.height / 3, area.width, area.height - area.height / 3, TRUE);
}

void Viewer::paint(HDC dc) {
  const draw::Size area = client_size(window_);
  if (!frame_) {
    RECT r{0, 0, area.width, area.height};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return;
  }
  // Repaints at the same size reuse the scaled pixels; only a new size or a new page scales the
  // frame again.
  if (drawn_.width != area.width || drawn_.height != area.height)
    drawn_ = draw::view(*frame_, area);
  // A minimised window has no client area, so there is nothing to copy.
  if (drawn_.width <= 0 || drawn_.height <= 0) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = drawn_.width;
  info.bmiHeader.biHeight = -drawn_.height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(drawn_.width), static_cast<DWORD>(drawn_.height),
                    0, 0, 0, static_cast<UINT>(drawn_.height), drawn_.bgra.data(), &info,
                    DIB_RGB_COLORS);
}

LRESULT Viewer::handle(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE:
      // This runs inside CreateWindowExW, before run_window has the handle; show_page() needs both
      // window_ and text_ set.
      window_ = window;
      // Made hidden and without size: show_page() shows it when there are words, and WM_SIZE gives
      // it its place.
      text_ =
          CreateWindowExW(0, L"STATIC", L"", WS_CHILD | SS_CENTER, 0, 0, 0, 0, window,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), nullptr, nullptr);
      SendMessageW(text_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                   FALSE);
      show_page();
      return 0;
    case WM_SIZE:
      place_text();
      // Scale and centring depend on the whole area, so a resize repaints all of it, not just a
      // newly uncovered strip.
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_DPICHANGED: {
      // The size Windows suggests for the new monitor's DPI.
      const auto* r = reinterpret_cast<const RECT*>(l);
      // The change of size comes back as WM_SIZE, which does the layout and the repaint.
      SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      paint(dc);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      paint(reinterpret_cast<HDC>(w));
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(w);
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkColor(dc, RGB(0, 0, 0));
      return reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH));
    }
    // Keys pressed with Alt arrive as WM_SYSKEYDOWN and take the default path, so Alt+F4 closes
    // the window instead of turning the page.
    case WM_KEYDOWN:
      if (session_.press(key_of(w, l))) {
        if (session_.ended()) {
          DestroyWindow(window);
        } else {
          show_page();
        }
      }
      return 0;
    case WM_CLOSE:
      session_.press(Key::end);
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  // lpCreateParams is the Viewer that run_window passed; stored here, it is in place by WM_CREATE,
  // which shows the first page.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* viewer = reinterpret_cast<Viewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no Viewer is stored
  // yet.
  if (viewer == nullptr) return DefWindowProcW(window, message, w, l);
  return viewer->handle(window, message, w, l);
}

// The window's first place: the client area at the whole-number scale nearest the
// monitor's DPI (1 at 96, 2 at 192) that fits its work area, else the work area, centred.
void first_place(HWND window) {
  const UINT dpi = std::max(96U, GetDpiForWindow(window));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITORINFOF_PRIMARY), &monitor);
  const RECT work = monitor.rcWork;
  const int room_w = work.right - work.left, room_h = work.bottom - work.top;
  RECT frame{};
  // Rounds to the nearest scale, halves up: 120 DPI gives 168 / 96 = 1, and 144 gives 192 / 96 =
  // 2. If no scale fits, the loop ends with the frame for scale 1.
  for (int k = static_cast<int>((dpi + 48) / 96); k >= 1; --k) {
    frame = RECT{0, 0, k * picture::kWidth, k * picture::kHeight};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
    if (frame.right - frame.left <= room_w && frame.bottom - frame.top <= room_h) break;
  }
  // Cuts the frame only when even scale 1 was too large for the work area.
  const int width = std::min<int>(frame.right - frame.left, room_w);
  const int height = std::min<int>(frame.bottom - frame.top, room_h);
  SetWindowPos(window, nullptr, work.left + (room_w - width) / 2, work.top + (room_h - height) / 2,
               width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int run_window(HINSTANCE instance, Session& session, int show) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = kWindowClass;
  if (RegisterClassExW(&window_class) == 0) return 1;
  // Must outlive the window, which keeps a plain pointer to it.
  Viewer viewer(session);
  HWND window =
      CreateWindowExW(0, kWindowClass, L"zirn-view", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                      picture::kWidth, picture::kHeight, nullptr, nullptr, instance, &viewer);
  if (window == nullptr) return 1;
  first_place(window);
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG message;
  // Zero means WM_QUIT and -1 an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return session.status();
}

}  // namespace view
// NOLINTEND(performance-no-int-to-ptr)
