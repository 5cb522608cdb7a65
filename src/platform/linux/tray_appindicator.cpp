// The tray icon through ayatana AppIndicator: the image is drawn at start-up
// and written as a PNG into a private runtime folder, because the indicator
// protocol passes icons by file or theme name, never by pixels.
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "main.h"
#include "tray.h"
#include "tray_icon_image.h"

namespace orvanta::app {

struct TrayIcon {
  TrayActions actions;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* tracking_item = nullptr;
  std::filesystem::path icon_dir;
};

namespace {

constexpr const char* ICON_NAME = "orvanta-tray";

// A folder only this user can read, for the icon file the tray host loads.
std::filesystem::path icon_folder() {
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "orvanta";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    dir = std::filesystem::path(g_get_user_cache_dir()) / "orvanta";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
      throw std::runtime_error("cannot create a folder for the tray icon: " + dir.string());
  }
  return dir;
}

GtkWidget* add_item(TrayIcon* tray, std::string_view label, void (*handler)(GtkMenuItem*, gpointer)) {
  GtkWidget* item = gtk_menu_item_new_with_label(std::string(label).c_str());
  g_signal_connect(item, "activate", G_CALLBACK(handler), tray);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
  gtk_widget_show(item);
  return item;
}

void on_show_item(GtkMenuItem*, gpointer data) { static_cast<TrayIcon*>(data)->actions.on_show(); }
void on_toggle_item(GtkMenuItem*, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  tray->actions.on_toggle_tracking();
  refresh_tracking_label(tray);
}
void on_quit_item(GtkMenuItem*, gpointer data) { static_cast<TrayIcon*>(data)->actions.on_quit(); }

}  // namespace

std::string_view tracking_label(bool tracking) { return tracking ? STOP_LABEL : START_LABEL; }

TrayIcon* create_tray_icon(TrayActions actions) {
  auto tray = std::make_unique<TrayIcon>();
  tray->actions = std::move(actions);
  tray->icon_dir = icon_folder();
  write_png(build_tray_icon_image(), tray->icon_dir / (std::string(ICON_NAME) + ".png"));

  tray->indicator = app_indicator_new("orvanta", ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(tray->indicator, tray->icon_dir.c_str());
  app_indicator_set_icon_full(tray->indicator, ICON_NAME, "Orvanta");
  app_indicator_set_title(tray->indicator, "Orvanta");

  tray->menu = gtk_menu_new();
  GtkWidget* show_item = add_item(tray.get(), SHOW_LABEL, on_show_item);
  tray->tracking_item = add_item(tray.get(), tracking_label(is_tracking()), on_toggle_item);
  add_item(tray.get(), QUIT_LABEL, on_quit_item);
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  // Activating the icon itself (middle click on most hosts) shows the window.
  app_indicator_set_secondary_activate_target(tray->indicator, show_item);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray.release();
}

void refresh_tracking_label(TrayIcon* tray) {
  if (tray == nullptr) return;
  std::string label(tracking_label(is_tracking()));
  // Unchanged labels are not set again: every change is sent to the tray host.
  const char* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(tray->tracking_item));
  if (shown != nullptr && label == shown) return;
  gtk_menu_item_set_label(GTK_MENU_ITEM(tray->tracking_item), label.c_str());
}

void destroy_tray_icon(TrayIcon* tray) {
  if (tray == nullptr) return;
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(tray->indicator);
  delete tray;
}

bool show_notification(const std::string& message, const std::string& title) {
  if (!notify_is_initted() && !notify_init("Orvanta")) return false;
  NotifyNotification* n = notify_notification_new(title.c_str(), message.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(n);
  return shown;
}

}  // namespace orvanta::app
