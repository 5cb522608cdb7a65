// The tray icon through ayatana AppIndicator: the image is drawn at start-up
// and written as a PNG into a private runtime folder, because the indicator
// protocol passes icons by file or theme name, never by pixels.
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/linux/gtk/tray_appindicator.h"
#include "platform/linux/gtk/tray_icon_image.h"

namespace orvanta::platform::gtk {

namespace {

constexpr const char* ICON_NAME = "orvanta-tray";
constexpr const char* ALERT_ICON_NAME = "orvanta-tray-alert";
// "از سقف روزانه گذشته‌اید": the marked icon's description.
constexpr const char* ALERT_ICON_TEXT = "\u0627\u0632 \u0633\u0642\u0641 \u0631\u0648\u0632\u0627\u0646\u0647 \u06af\u0630\u0634\u062a\u0647\u200c\u0627\u06cc\u062f";
// "اوروانتا": the program's name as the user reads it.
constexpr const char* APP_NAME = "\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627";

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

class AppIndicatorTray : public platform::Tray {
 public:
  explicit AppIndicatorTray(platform::TrayMenu menu) : menu_(std::move(menu)) {
    const std::filesystem::path icon_dir = icon_folder();
    write_png(build_tray_icon_image(), icon_dir / (std::string(ICON_NAME) + ".png"));
    write_png(build_tray_icon_image(true), icon_dir / (std::string(ALERT_ICON_NAME) + ".png"));

    indicator_ = app_indicator_new("orvanta", ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
    app_indicator_set_icon_full(indicator_, ICON_NAME, APP_NAME);
    app_indicator_set_attention_icon_full(indicator_, ALERT_ICON_NAME, ALERT_ICON_TEXT);
    app_indicator_set_title(indicator_, APP_NAME);
    // Whether a tray host (a StatusNotifierWatcher) shows the icon; the
    // indicator tells when that changes.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator_), "connected") != nullptr) {
      gboolean connected = FALSE;
      g_object_get(indicator_, "connected", &connected, nullptr);
      connected_ = connected;
    }
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), this);

    gtk_menu_ = gtk_menu_new();
    GtkWidget* show_item = add_item(menu_.show_label, on_show_item);
    tracking_item_ = add_item(menu_.tracking_label(), on_toggle_item);
    add_item(menu_.quit_label, on_quit_item);
    app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu_));
    // Activating the icon itself (middle click on most hosts) shows the window.
    app_indicator_set_secondary_activate_target(indicator_, show_item);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  ~AppIndicatorTray() override {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }

  void refresh() override {
    const std::string label = menu_.tracking_label();
    // Unchanged labels are not set again: every change is sent to the tray host.
    const char* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(tracking_item_));
    if (shown != nullptr && label == shown) return;
    gtk_menu_item_set_label(GTK_MENU_ITEM(tracking_item_), label.c_str());
  }

  bool shown() const override { return connected_; }

  // The indicator's attention state shows the marked icon.
  void set_alert(bool passed) override {
    if (passed == alert_) return;
    alert_ = passed;
    app_indicator_set_status(indicator_, passed ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
  }

 private:
  GtkWidget* add_item(const std::string& label, void (*handler)(GtkMenuItem*, gpointer)) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    g_signal_connect(item, "activate", G_CALLBACK(handler), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu_), item);
    gtk_widget_show(item);
    return item;
  }

  static void on_show_item(GtkMenuItem*, gpointer data) { static_cast<AppIndicatorTray*>(data)->menu_.on_show(); }
  static void on_toggle_item(GtkMenuItem*, gpointer data) {
    auto* tray = static_cast<AppIndicatorTray*>(data);
    tray->menu_.on_toggle_tracking();
    tray->refresh();
  }
  static void on_quit_item(GtkMenuItem*, gpointer data) { static_cast<AppIndicatorTray*>(data)->menu_.on_quit(); }
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    static_cast<AppIndicatorTray*>(data)->connected_ = connected;
  }

  platform::TrayMenu menu_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* gtk_menu_ = nullptr;
  GtkWidget* tracking_item_ = nullptr;
  bool connected_ = false;
  bool alert_ = false;
};

}  // namespace

std::unique_ptr<platform::Tray> create_appindicator_tray(platform::TrayMenu menu) {
  return std::make_unique<AppIndicatorTray>(std::move(menu));
}

namespace {

// What a notification's actions call; it lives as long as the notification.
struct Answer {
  std::function<void(const std::string&)> on_action;
};

void on_notification_action(NotifyNotification*, char* action, gpointer data) {
  const auto* answer = static_cast<const Answer*>(data);
  if (answer->on_action) answer->on_action(action != nullptr ? action : "");
}

// A notification with actions is kept until the server says it closed, so
// its actions can still answer.
void on_notification_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

bool server_offers(const char* capability) {
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* c = caps; c != nullptr; c = c->next) found = found || g_strcmp0(static_cast<const char*>(c->data), capability) == 0;
  g_list_free_full(caps, g_free);
  return found;
}

}  // namespace

bool show_notification_with_actions(const platform::Notification& note) {
  if (!notify_is_initted() && !notify_init(APP_NAME)) return false;
  // A server that reads markup in the body would take a category named
  // "<b>" or "&" as markup: the text is escaped for it.
  std::string body = note.body;
  if (server_offers("body-markup")) {
    gchar* escaped = g_markup_escape_text(body.c_str(), -1);
    body = escaped;
    g_free(escaped);
  }
  NotifyNotification* n = notify_notification_new(note.title.c_str(), body.c_str(), "orvanta");
  notify_notification_set_urgency(n, NOTIFY_URGENCY_NORMAL);
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string("org.orvanta.Orvanta"));
  if (note.on_action && server_offers("actions")) {
    auto* answer = new Answer{note.on_action};
    g_object_set_data_full(G_OBJECT(n), "orvanta-answer", answer, [](gpointer a) { delete static_cast<Answer*>(a); });
    // "default" is a click on the notification itself.
    notify_notification_add_action(n, "default", note.actions.empty() ? "" : note.actions.front().second.c_str(),
                                   on_notification_action, answer, nullptr);
    for (const auto& [id, label] : note.actions)
      notify_notification_add_action(n, id.c_str(), label.c_str(), on_notification_action, answer, nullptr);
  }
  g_signal_connect(n, "closed", G_CALLBACK(on_notification_closed), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(n, &error);
  if (error != nullptr) g_error_free(error);
  if (!shown) g_object_unref(n);
  return shown;
}

bool show_notification(const std::string& message, const std::string& title) {
  if (!notify_is_initted() && !notify_init(APP_NAME)) return false;
  NotifyNotification* n = notify_notification_new(title.c_str(), message.c_str(), nullptr);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  if (error != nullptr) g_error_free(error);
  g_object_unref(n);
  return shown;
}

}  // namespace orvanta::platform::gtk
