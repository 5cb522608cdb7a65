// The Win32 shell of orvanta.exe: a window of the program's own (hidden while
// the dashboard shows in a browser window) that owns the tray icon, runs work
// handed to the window's thread, and hears the session's end; the named
// mutex that keeps one copy per user session; and the dashboard served on
// 127.0.0.1 and opened in an app-mode browser window.
#pragma once

#include <windows.h>

namespace orvanta::platform::win32 {

// The program window's class; a second launch finds the running copy by it.
inline constexpr const wchar_t* SHELL_WINDOW_CLASS = L"OrvantaDesktopWindow";
// Held by the running copy for its whole life, one per user session.
inline constexpr const wchar_t* INSTANCE_MUTEX = L"Local\\Orvanta.Desktop";
// Work handed to the window's thread: lParam is a heap std::function<void()>.
inline constexpr UINT WM_RUN_WORK = WM_APP + 1;
// A second launch asks the running copy to show the dashboard.
inline constexpr UINT WM_ACTIVATE_AGAIN = WM_APP + 3;

// The environment variable naming a browser program to open the dashboard
// with instead of Edge or the default browser; it receives the address as
// its only argument.
inline constexpr const wchar_t* BROWSER_VARIABLE = L"ORVANTA_BROWSER";

}  // namespace orvanta::platform::win32
