#include "platform/linux/window_sources/logind_lock.h"

#ifdef ORVANTA_HAVE_GIO
#include <gio/gio.h>
#endif

#include <optional>

namespace orvanta::platform {

#ifdef ORVANTA_HAVE_GIO
namespace {

// Session.LockedHint of the caller's own session ("auto"); nullopt when
// there is no answer.
std::optional<bool> read_locked_hint(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
  if (!reply) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<bool> result;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) result = g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(reply);
  return result;
}

}  // namespace

LogindLock::LogindLock() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (error) g_error_free(error);
  if (bus && !read_locked_hint(bus)) {
    // No logind or no session: the lock cannot be told, so it is not asked.
    g_object_unref(bus);
    bus = nullptr;
  }
  bus_ = bus;
}

LogindLock::~LogindLock() {
  if (bus_) g_object_unref(static_cast<GDBusConnection*>(bus_));
}

bool LogindLock::locked() {
  if (!bus_) return false;
  const auto value = read_locked_hint(static_cast<GDBusConnection*>(bus_));
  return value && *value;
}
#else
LogindLock::LogindLock() = default;
LogindLock::~LogindLock() = default;
bool LogindLock::locked() { return false; }
#endif

}  // namespace orvanta::platform
