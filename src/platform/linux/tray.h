// The tray icon and its menu (ayatana AppIndicator), and the notification
// that the export shows. Everything here runs on the GTK main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

namespace orvanta::app {

// Tray menu labels.
inline constexpr std::string_view SHOW_LABEL = "\u0646\u0645\u0627\u06cc\u0634 \u062f\u0627\u0634\u0628\u0648\u0631\u062f";
inline constexpr std::string_view STOP_LABEL = "\u062a\u0648\u0642\u0641 \u0631\u062f\u06cc\u0627\u0628\u06cc";
inline constexpr std::string_view START_LABEL = "\u0634\u0631\u0648\u0639 \u0631\u062f\u06cc\u0627\u0628\u06cc";
inline constexpr std::string_view QUIT_LABEL = "\u062e\u0631\u0648\u062c";

// The label of the tracking item: the action a click performs.
std::string_view tracking_label(bool tracking);

struct TrayActions {
  std::function<void()> on_show;
  std::function<void()> on_toggle_tracking;
  std::function<void()> on_quit;
};

struct TrayIcon;

// Draws the icon image, writes it where the indicator can read it and
// publishes the indicator with its three items. Throws on failure.
TrayIcon* create_tray_icon(TrayActions actions);
// Sets the tracking item's label from the tracking flag.
void refresh_tracking_label(TrayIcon* tray);
// Withdraws the indicator and frees it.
void destroy_tray_icon(TrayIcon* tray);

// Shows a desktop notification; returns false when it could not be shown.
bool show_notification(const std::string& message, const std::string& title);

}  // namespace orvanta::app
