// The viewer's window: each page of the session in turn, the picture at the largest
// whole-number scale its client area holds (smooth only below scale 1), centred on black,
// the name in the title, and for a name that does not open `Cant Open NAME` in its place.
// Per-monitor DPI aware (the manifest, zirn-view.manifest): it draws in the screen's own
// pixels and opens at the scale nearest the monitor's DPI that fits its work area.
#pragma once

#include <windows.h>

#include "windows/shell/view/session.h"

namespace view {

// The window class: the tests find the window by it.
inline constexpr const wchar_t* kWindowClass = L"zirn-view";

// Shows the session's pages until it ends; its exit status.
[[nodiscard]] int run_window(HINSTANCE instance, Session& session, int show);

}  // namespace view
