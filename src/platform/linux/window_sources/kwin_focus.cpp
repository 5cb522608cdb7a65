#include "platform/linux/window_sources/kwin_focus.h"

#ifdef ORVANTA_HAVE_GIO
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/linux/window_sources/glib_loop.h"
#include "text.h"
#endif

namespace orvanta::platform {

#ifdef ORVANTA_HAVE_GIO
namespace {

constexpr const char* KWIN_NAME = "org.kde.KWin";
constexpr const char* SINK_PATH = "/org/orvanta/Focus";
constexpr const char* SINK_INTERFACE = "org.orvanta.FocusSink";
constexpr int CALL_TIMEOUT_MS = 2000;

// The pid travels as text: KWin's script engine turns a JavaScript number
// into a signed or a floating-point D-Bus value depending on its version.
constexpr const char* SINK_XML =
    "<node><interface name='org.orvanta.FocusSink'>"
    "<method name='Activated'>"
    "<arg name='title' type='s' direction='in'/><arg name='pid' type='s' direction='in'/>"
    "<arg name='resource_class' type='s' direction='in'/><arg name='desktop_file' type='s' direction='in'/>"
    "</method></interface></node>";

// Any client of the session bus may call the sink: what it says is kept no
// longer than these many bytes, cut at a character boundary, and kept valid
// UTF-8.
constexpr std::size_t MAX_TITLE_BYTES = 4096;
constexpr std::size_t MAX_NAME_BYTES = 256;

std::string bounded_text(std::string_view s, std::size_t max_bytes) {
  if (s.size() > max_bytes) {
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut);
  }
  return text::utf16_to_utf8(text::utf8_to_utf16(std::string(s)));
}

// A decimal pid; 0 for anything else.
unsigned long parse_pid(std::string_view s) {
  if (s.empty() || s.size() > 10) return 0;
  unsigned long pid = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + static_cast<unsigned long>(c - '0');
  }
  return pid <= 0x7fffffffUL ? pid : 0;
}

// The session bus's address, without D-Bus's auto-launch (which may start a
// bus of its own): the environment's, else the user's runtime folder's.
std::string session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  std::error_code ec;
  const auto socket = std::filesystem::path(runtime) / "bus";
  if (!std::filesystem::exists(socket, ec)) return {};
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

GVariant* call(GDBusConnection* bus, const std::string& destination, const char* path, const char* interface,
               const char* method, GVariant* args, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, destination.c_str(), path, interface, method, args, reply_type,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, &error);
  if (error) g_error_free(error);
  return reply;
}

class Watch final : public KWinFocus {
 public:
  ~Watch() override {
    if (!plugin_.empty() && !kwin_gone()) {
      // Unloading stops the script; a KWin that is gone took it along.
      if (GVariant* r = call(bus_, kwin_owner(), "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                             g_variant_new("(s)", plugin_.c_str()), G_VARIANT_TYPE("(b)"))) {
        g_variant_unref(r);
      }
    }
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (loop_) {
      quit_loop_and_join(context_, loop_, thread_);
      g_main_loop_unref(loop_);
    }
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (context_) g_main_context_unref(context_);
    if (!script_file_.empty()) {
      std::error_code ec;
      std::filesystem::remove(script_file_, ec);
    }
  }

  Active active() const override {
    std::lock_guard lock(mutex_);
    if (gone_) throw std::runtime_error("KWin has left the session bus");
    return active_;
  }

  bool open(const std::string& script_template) {
    const std::string address = session_bus_address();
    if (address.empty()) return false;
    context_ = g_main_context_new();
    // The connection, the object and the signal subscription deliver their
    // calls to this context, which the watch's thread runs.
    g_main_context_push_thread_default(context_);
    const bool ok = connect(address);
    g_main_context_pop_thread_default(context_);
    if (!ok || !load(script_template)) return false;
    // Calls that came in meanwhile wait in the context until the loop runs.
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([loop = loop_, context = context_] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
    return true;
  }

 private:
  bool connect(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (!bus_) return false;
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    // Whoever owns KWin's name now; a change of owner means KWin went away
    // (or was replaced) and our script with it.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        KWIN_NAME, G_DBUS_SIGNAL_FLAGS_NONE, &Watch::on_owner_changed, this, nullptr);
    GVariant* owner = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", g_variant_new("(s)", KWIN_NAME), G_VARIANT_TYPE("(s)"));
    if (!owner) return false;
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    kwin_owner_ = name;
    g_variant_unref(owner);

    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SINK_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {&Watch::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, SINK_PATH, node->interfaces[0], &vtable, this, nullptr,
                                                      nullptr);
    return registration_ != 0;
  }

  // Writes the script, with this connection's unique name as the callee, to
  // a file only this user may read, and has KWin load and run it.
  bool load(const std::string& script_template) {
    const std::string unique = g_dbus_connection_get_unique_name(bus_);
    if (unique.size() < 2 || unique[0] != ':' ||
        unique.find_first_not_of(":.0123456789") != std::string::npos) {
      return false;
    }
    std::string script = script_template;
    const std::string_view placeholder = DESTINATION_PLACEHOLDER;
    const auto at = script.find(placeholder);
    if (at == std::string::npos) return false;
    script.replace(at, placeholder.size(), unique);

    std::string id_part = unique.substr(1);
    for (char& c : id_part) c = c == '.' ? '_' : c;
    plugin_ = "orvanta-focus-" + std::to_string(getpid()) + "-" + id_part;
    script_file_ = std::filesystem::path(g_get_user_runtime_dir()) / (plugin_ + ".js");
    if (!write_private(script_file_, script)) {
      script_file_.clear();
      plugin_.clear();
      return false;
    }

    int id = load_script();
    if (id < 0) {
      plugin_.clear();
      return false;
    }
    // Each loaded script has an object of its own: /Scripting/Script<id> in
    // KWin 6, /<id> in KWin 5. Without one, start() runs every loaded script.
    for (const std::string& script_path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
      if (GVariant* r = call(bus_, kwin_owner(), script_path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr)) {
        g_variant_unref(r);
        return true;
      }
    }
    if (GVariant* r = call(bus_, kwin_owner(), "/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr)) {
      g_variant_unref(r);
      return true;
    }
    return false;
  }

  int load_script() {
    GVariant* r = call(bus_, kwin_owner(), "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                       g_variant_new("(ss)", script_file_.c_str(), plugin_.c_str()), G_VARIANT_TYPE("(i)"));
    if (!r) return -1;
    gint32 id = -1;
    g_variant_get(r, "(i)", &id);
    g_variant_unref(r);
    return id;
  }

  static bool write_private(const std::filesystem::path& file, const std::string& content) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && done == content.size();
    if (!ok) ::unlink(file.c_str());
    return ok;
  }

  std::string kwin_owner() const {
    std::lock_guard lock(mutex_);
    return kwin_owner_;
  }

  bool kwin_gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    std::lock_guard lock(self->mutex_);
    if (self->kwin_owner_ != new_owner) self->gone_ = true;
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watch*>(data);
    if (std::string_view(method) != "Activated") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
      return;
    }
    // Only KWin speaks for the active window.
    if (!sender || self->kwin_owner() != sender) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only the compositor reports the active window");
      return;
    }
    const gchar *title = nullptr, *pid = nullptr, *resource_class = nullptr, *desktop_file = nullptr;
    g_variant_get(parameters, "(&s&s&s&s)", &title, &pid, &resource_class, &desktop_file);
    Active a;
    a.title = bounded_text(title, MAX_TITLE_BYTES);
    a.pid = parse_pid(pid);
    a.resource_class = bounded_text(resource_class, MAX_NAME_BYTES);
    a.desktop_file = bounded_text(desktop_file, MAX_NAME_BYTES);
    a.present = !a.title.empty() || a.pid != 0 || !a.resource_class.empty() || !a.desktop_file.empty();
    {
      std::lock_guard lock(self->mutex_);
      self->active_ = std::move(a);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  guint subscription_ = 0;
  std::string plugin_;
  std::filesystem::path script_file_;

  mutable std::mutex mutex_;
  std::string kwin_owner_;
  bool gone_ = false;
  Active active_;
};

}  // namespace

std::unique_ptr<KWinFocus> KWinFocus::start(const std::string& script_template) {
  auto watch = std::make_unique<Watch>();
  if (!watch->open(script_template)) return nullptr;
  return watch;
}
#else
std::unique_ptr<KWinFocus> KWinFocus::start(const std::string&) { return nullptr; }
#endif

}  // namespace orvanta::platform
