#include "platform/linux/window_sources/gnome_focus.h"

#ifdef ORVANTA_HAVE_GIO
#include <gio/gio.h>

#include "platform/linux/window_sources/glib_loop.h"
#endif

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "common.h"

namespace orvanta::platform {

namespace fs = std::filesystem;

bool gnome_shell_takes_modules(const std::string& shell_version) { return std::atoi(shell_version.c_str()) >= 45; }

void install_gnome_extension(const std::string& source, const std::string& target,
                             const std::string& shell_version) {
  const fs::path from(source), to(target);
  const char* script = gnome_shell_takes_modules(shell_version) ? "extension-esm.js" : "extension.js";
  const std::string metadata = read_file(from / "metadata.json");
  const std::string extension = read_file(from / script);
  fs::create_directories(to);
  write_file_atomic(to / "extension.js", extension);
  // Written last: the shell takes a folder with metadata.json for an extension.
  write_file_atomic(to / "metadata.json", metadata);
}

#ifdef ORVANTA_HAVE_GIO

namespace {

constexpr const char* SHELL_NAME = "org.gnome.Shell";
constexpr const char* FOCUS_PATH = "/org/orvanta/Focus";
constexpr const char* FOCUS_INTERFACE = "org.orvanta.Focus";
constexpr int CALL_TIMEOUT_MS = 1000;

bool desktop_is_gnome() {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (!desktops) return false;
  std::string_view rest(desktops);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view name = rest.substr(0, colon);
    if (name == "GNOME" || name == "gnome") return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// A session bus is named by the environment or at its usual socket; GLib
// would otherwise try to start one through X11 autolaunch.
bool session_bus_known() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && fs::is_socket(fs::path(runtime) / "bus", ec);
}

// A connection of our own: its signals go to our thread's main context and
// its end does not end the process (the shared one's would).
GDBusConnection* open_session_bus() {
  if (!session_bus_known()) return nullptr;
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                CALL_TIMEOUT_MS, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

bool shell_on_bus(GDBusConnection* bus) {
  GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", SHELL_NAME), "(b)");
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

GnomeFocusWatch::Focus focus_from(GVariant* values) {
  const gchar* title = nullptr;
  const gchar* wm_class = nullptr;
  const gchar* app_id = nullptr;
  guint32 pid = 0;
  g_variant_get(values, "(&su&s&s)", &title, &pid, &wm_class, &app_id);
  GnomeFocusWatch::Focus focus;
  focus.title = title;
  focus.pid = pid;
  focus.wm_class = wm_class;
  focus.app_id = app_id;
  focus.present = pid != 0 || !focus.title.empty() || !focus.wm_class.empty() || !focus.app_id.empty();
  return focus;
}

class GioGnomeFocusWatch final : public GnomeFocusWatch {
 public:
  explicit GioGnomeFocusWatch(GDBusConnection* bus)
      : bus_(bus), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // Signals are delivered in the main context that is the thread's
    // default when subscribing: the watch's own, run by its thread.
    g_main_context_push_thread_default(context_);
    subscription_ = g_dbus_connection_signal_subscribe(bus_, SHELL_NAME, FOCUS_INTERFACE, "Changed", FOCUS_PATH,
                                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_changed, this,
                                                       nullptr);
    g_main_context_pop_thread_default(context_);
    // Asked after subscribing and before the thread runs: a change signalled
    // meanwhile waits in the context and is applied after this answer.
    if (GVariant* reply = call(bus_, SHELL_NAME, FOCUS_PATH, FOCUS_INTERFACE, "Get", nullptr, "(suss)")) {
      store(focus_from(reply));
      g_variant_unref(reply);
    }
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~GioGnomeFocusWatch() override {
    quit_loop_and_join(context_, loop_, thread_);
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  GioGnomeFocusWatch(const GioGnomeFocusWatch&) = delete;
  GioGnomeFocusWatch& operator=(const GioGnomeFocusWatch&) = delete;

  bool answering() const override {
    std::lock_guard lock(mutex_);
    return answering_;
  }

  Focus focus() const override {
    std::lock_guard lock(mutex_);
    return focus_;
  }

  std::string shell_version() const override {
    GVariant* reply = call(bus_, SHELL_NAME, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", SHELL_NAME, "ShellVersion"), "(v)");
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string version;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) version = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return version;
  }

  void enable_extension() override {
    GVariant* reply = call(bus_, SHELL_NAME, "/org/gnome/Shell", "org.gnome.Shell.Extensions", "EnableExtension",
                           g_variant_new("(s)", GNOME_EXTENSION_UUID), "(b)");
    if (reply) g_variant_unref(reply);
  }

  std::optional<std::chrono::milliseconds> idle_time() override {
    GVariant* reply = call(bus_, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                           "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, "(t)");
    if (!reply) return std::nullopt;
    guint64 ms = 0;
    g_variant_get(reply, "(t)", &ms);
    g_variant_unref(reply);
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
  }

 private:
  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(suss)"))) return;
    static_cast<GioGnomeFocusWatch*>(self)->store(focus_from(parameters));
  }

  void store(Focus focus) {
    std::lock_guard lock(mutex_);
    focus_ = std::move(focus);
    answering_ = true;
  }

  GDBusConnection* bus_;
  GMainContext* context_;
  GMainLoop* loop_;
  guint subscription_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  bool answering_ = false;
  Focus focus_;
};

}  // namespace

std::unique_ptr<GnomeFocusWatch> GnomeFocusWatch::connect() {
  GDBusConnection* bus = open_session_bus();
  if (!bus) return nullptr;
  if (!shell_on_bus(bus) && !desktop_is_gnome()) {
    g_object_unref(bus);
    return nullptr;
  }
  return std::make_unique<GioGnomeFocusWatch>(bus);
}

bool enable_gnome_extension_setting() {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema = schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.shell", TRUE) : nullptr;
  if (!schema) return false;
  const bool has_key = g_settings_schema_has_key(schema, "enabled-extensions");
  g_settings_schema_unref(schema);
  if (!has_key) return false;
  GSettings* settings = g_settings_new("org.gnome.shell");
  gchar** enabled = g_settings_get_strv(settings, "enabled-extensions");
  bool ok = g_strv_contains(enabled, GNOME_EXTENSION_UUID);
  if (!ok) {
    GStrvBuilder* builder = g_strv_builder_new();
    g_strv_builder_addv(builder, const_cast<const char**>(enabled));
    g_strv_builder_add(builder, GNOME_EXTENSION_UUID);
    gchar** wanted = g_strv_builder_end(builder);
    g_strv_builder_unref(builder);
    ok = g_settings_set_strv(settings, "enabled-extensions", wanted);
    g_strfreev(wanted);
    g_settings_sync();
  }
  g_strfreev(enabled);
  g_object_unref(settings);
  return ok;
}

#else

std::unique_ptr<GnomeFocusWatch> GnomeFocusWatch::connect() { return nullptr; }
bool enable_gnome_extension_setting() { return false; }

#endif

}  // namespace orvanta::platform
