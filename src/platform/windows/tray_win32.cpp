#include "platform/windows/tray_win32.h"

#include <shellapi.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/windows/win32_text.h"

namespace orvanta::platform::win32 {

namespace {

// Text as a field of `size` characters (its terminator included) holds it:
// a text too long is cut with "…", never inside a surrogate pair.
std::wstring fitted(const std::string& text, std::size_t size) {
  std::wstring wide = widen(text);
  if (wide.size() > size - 1) {
    wide.resize(size - 2);
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
    wide += L'\u2026';
  }
  return wide;
}

template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& wide) {
  const std::size_t n = std::min(wide.size(), N - 1);
  wide.copy(field, n);
  field[n] = L'\0';
}
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::string& text) {
  copy_field(field, fitted(text, N));
}

// The clock face of the program's icon, drawn at `size` pixels: an indigo
// disc with a white ring, two white hands (up and to the right) and a hub.
// With `alert`, a white-ringed red mark in the upper right corner.
HICON draw_icon(int size, bool alert) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* px = static_cast<std::uint32_t*>(bits);
  const double c = (size - 1) / 2.0, r = size / 2.0 - 0.5;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double dx = x - c, dy = y - c, d = std::sqrt(dx * dx + dy * dy);
      std::uint32_t argb = 0;
      if (d <= r) {
        argb = 0xFF4F46E5;  // indigo
        const bool ring = d > r * 0.78 && d < r * 0.88;
        const bool minute = std::abs(dx) < size / 20.0 + 0.5 && dy < 0 && -dy < r * 0.65;
        const bool hour = std::abs(dy) < size / 20.0 + 0.5 && dx > 0 && dx < r * 0.45;
        const bool hub = d < size / 10.0;
        if (ring) argb = 0xFFA5A1F0;
        if (minute || hour || hub) argb = 0xFFFFFFFF;
      }
      if (alert) {
        const double mx = x - size * 0.78, my = y - size * 0.22, m = std::sqrt(mx * mx + my * my);
        if (m <= size * 0.22) argb = m <= size * 0.16 ? 0xFFDC2626 : 0xFFFFFFFF;
      }
      px[y * size + x] = argb;
    }
  }
  HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

}  // namespace

Win32Tray::Win32Tray(HWND owner, TrayMenu menu) : owner_(owner), menu_(std::move(menu)) {
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  const int size = GetSystemMetrics(SM_CXSMICON) > 0 ? GetSystemMetrics(SM_CXSMICON) : 16;
  icon_ = draw_icon(size, false);
  alert_icon_ = draw_icon(size, true);
  if (menu_.tracking_label) tracking_label_ = menu_.tracking_label();
  if (!add_icon()) {
    if (icon_) DestroyIcon(icon_);
    if (alert_icon_) DestroyIcon(alert_icon_);
    throw std::runtime_error("the notification area refused the icon");
  }
}

Win32Tray::~Win32Tray() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = TRAY_ICON_ID;
  Shell_NotifyIconW(NIM_DELETE, &data);
  if (icon_) DestroyIcon(icon_);
  if (alert_icon_) DestroyIcon(alert_icon_);
}

bool Win32Tray::add_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = TRAY_ICON_ID;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = WM_TRAY_EVENT;
  data.hIcon = alert_ && alert_icon_ ? alert_icon_ : icon_;
  copy_field(data.szTip, "\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627");  // اوروانتا
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

std::pair<std::wstring, std::wstring> balloon_texts(const std::string& title, const std::string& message) {
  NOTIFYICONDATAW data{};
  return {fitted(title, std::size(data.szInfoTitle)), fitted(message, std::size(data.szInfo))};
}

void Win32Tray::set_alert(bool passed) {
  if (passed == alert_) return;
  alert_ = passed;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = TRAY_ICON_ID;
  data.uFlags = NIF_ICON;
  data.hIcon = alert_ && alert_icon_ ? alert_icon_ : icon_;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void Win32Tray::refresh() {
  if (menu_.tracking_label) tracking_label_ = menu_.tracking_label();
}

HMENU Win32Tray::build_menu() const {
  HMENU popup = CreatePopupMenu();
  if (!popup) return nullptr;
  AppendMenuW(popup, MF_STRING, TRAY_SHOW, widen(menu_.show_label).c_str());
  AppendMenuW(popup, MF_STRING, TRAY_TOGGLE_TRACKING, widen(tracking_label_).c_str());
  AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(popup, MF_STRING, TRAY_QUIT, widen(menu_.quit_label).c_str());
  SetMenuDefaultItem(popup, TRAY_SHOW, FALSE);
  return popup;
}

void Win32Tray::open_menu() {
  refresh();
  HMENU popup = build_menu();
  if (!popup) return;
  POINT at{};
  GetCursorPos(&at);
  // The owner must be the foreground window, or the menu does not close
  // when the user clicks elsewhere.
  SetForegroundWindow(owner_);
  const UINT flags = TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY |
                     (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(popup, flags, at.x, at.y, owner_, nullptr));
  PostMessageW(owner_, WM_NULL, 0, 0);
  DestroyMenu(popup);
  if (chosen != 0) handle_message(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
}

bool Win32Tray::handle_message(UINT message, WPARAM w, LPARAM l) {
  if (message == taskbar_created_ && taskbar_created_ != 0) {
    // Explorer restarted: the icon must be added anew.
    add_icon();
    return true;
  }
  if (message == WM_TRAY_EVENT) {
    switch (LOWORD(l)) {
      case NIN_SELECT:
      case NIN_KEYSELECT:
      case WM_LBUTTONDBLCLK:
        if (menu_.on_show) menu_.on_show();
        break;
      case WM_CONTEXTMENU:
      case WM_RBUTTONUP:
        open_menu();
        break;
      case NIN_BALLOONUSERCLICK:
        // The balloon's answer may show the window: taken first, so a balloon
        // shown meanwhile keeps its own.
        if (auto answer = std::exchange(balloon_answer_, nullptr)) answer("default");
        break;
      case NIN_BALLOONTIMEOUT:
      case NIN_BALLOONHIDE:
        balloon_answer_ = nullptr;
        break;
      default:
        break;
    }
    return true;
  }
  if (message == WM_COMMAND && HIWORD(w) == 0) {
    switch (LOWORD(w)) {
      case TRAY_SHOW:
        if (menu_.on_show) menu_.on_show();
        return true;
      case TRAY_TOGGLE_TRACKING:
        if (menu_.on_toggle_tracking) menu_.on_toggle_tracking();
        refresh();
        return true;
      case TRAY_QUIT:
        // on_quit destroys this tray; nothing of it may be touched after.
        if (menu_.on_quit) {
          auto quit = menu_.on_quit;
          quit();
        }
        return true;
      default:
        return false;
    }
  }
  return false;
}

void Win32Tray::show_balloon(const std::string& title, const std::string& message,
                             std::function<void(const std::string&)> on_click) {
  balloon_answer_ = std::move(on_click);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = TRAY_ICON_ID;
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
  const auto [title_text, message_text] = balloon_texts(title, message);
  copy_field(data.szInfoTitle, title_text);
  copy_field(data.szInfo, message_text);
  if (!Shell_NotifyIconW(NIM_MODIFY, &data)) throw std::runtime_error("the notification was not shown");
}

}  // namespace orvanta::platform::win32
