// The tray icon and its menu (ayatana AppIndicator), and the desktop
// notification. Everything here runs on the GTK main thread.
#pragma once

#include <memory>
#include <string>

#include "platform.h"

namespace orvanta::platform::gtk {

// Draws the icon image, writes it where the indicator can read it and
// publishes the indicator with the menu's three items. Throws on failure.
std::unique_ptr<platform::Tray> create_appindicator_tray(platform::TrayMenu menu);

// Shows a desktop notification; returns false when it could not be shown.
bool show_notification(const std::string& message, const std::string& title);
// The same with the notification's actions (when the server offers them),
// the program's icon from the theme and normal urgency; its answers come on
// the main thread. Returns false when it could not be shown.
bool show_notification_with_actions(const platform::Notification& notification);

}  // namespace orvanta::platform::gtk
