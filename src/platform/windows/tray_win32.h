// The notification-area icon of the desktop program (Shell_NotifyIconW): its
// menu of three items with "show the dashboard" as the default (a click on
// the icon runs it), the tracking item's label read when the menu opens and
// on every refresh, and balloon notifications.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>

#include "platform.h"

namespace orvanta::platform::win32 {

// The owner window receives the icon's events as this message.
inline constexpr UINT WM_TRAY_EVENT = WM_APP + 2;
// The menu items' command ids, sent to the owner window as WM_COMMAND.
inline constexpr UINT TRAY_SHOW = 101;
inline constexpr UINT TRAY_TOGGLE_TRACKING = 102;
inline constexpr UINT TRAY_QUIT = 103;
// The icon's id under its owner window.
inline constexpr UINT TRAY_ICON_ID = 1;

// The title and text as a balloon shows them: cut to its fields (63 and 255
// characters) with "…", never inside a surrogate pair.
std::pair<std::wstring, std::wstring> balloon_texts(const std::string& title, const std::string& message);

class Win32Tray : public Tray {
 public:
  // Adds the icon to the notification area; throws std::runtime_error when
  // the shell refuses it.
  Win32Tray(HWND owner, TrayMenu menu);
  ~Win32Tray() override;
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  void refresh() override;
  // The notification area is always there: the constructor throws otherwise.
  bool shown() const override { return true; }

  // The popup menu as it would open now; the caller destroys it.
  HMENU build_menu() const;
  // The tracking item's label as last read.
  const std::string& tracking_label() const { return tracking_label_; }

  // The owner window's messages for the icon: its events, the menu's
  // commands and the taskbar's re-creation. True when the message was the
  // tray's.
  bool handle_message(UINT message, WPARAM w, LPARAM l);

  // Shows a balloon (a toast on Windows 10 and 11) that respects the user's
  // quiet time; a click on it calls on_click("default").
  void show_balloon(const std::string& title, const std::string& message,
                    std::function<void(const std::string&)> on_click = {});
  // Swaps the icon for the one marked in red while a daily limit is passed.
  void set_alert(bool passed) override;

 private:
  bool add_icon();
  void open_menu();

  HWND owner_;
  TrayMenu menu_;
  std::string tracking_label_;
  HICON icon_ = nullptr;
  HICON alert_icon_ = nullptr;
  bool alert_ = false;
  std::function<void(const std::string&)> balloon_answer_;
  UINT taskbar_created_ = 0;
};

}  // namespace orvanta::platform::win32
