// Input idle time from the X server's MIT-SCREEN-SAVER extension, and the
// screen lock from logind's LockedHint of this session (over D-Bus, when
// built with GIO and a logind answers). No input hooks: the X server keeps
// the time of the last input itself.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#ifdef ORVANTA_HAVE_GIO
#include <gio/gio.h>
#endif

#include <optional>
#include <stdexcept>

#include "platform.h"

namespace orvanta::platform {

namespace {

#ifdef ORVANTA_HAVE_GIO
// logind's Session.LockedHint for the caller's own session ("auto").
class LogindLock {
 public:
  LogindLock() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error) g_error_free(error);
    if (bus_ && !read()) {
      // No logind or no session: the lock cannot be told, so it is not asked.
      g_object_unref(bus_);
      bus_ = nullptr;
    }
  }
  ~LogindLock() {
    if (bus_) g_object_unref(bus_);
  }
  LogindLock(const LogindLock&) = delete;
  LogindLock& operator=(const LogindLock&) = delete;

  bool available() const { return bus_ != nullptr; }
  bool locked() {
    if (!bus_) return false;
    const auto value = read();
    return value && *value;
  }

 private:
  std::optional<bool> read() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), G_VARIANT_TYPE("(v)"),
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

  GDBusConnection* bus_ = nullptr;
};
#else
class LogindLock {
 public:
  bool available() const { return false; }
  bool locked() { return false; }
};
#endif

class X11IdleSource final : public IdleSource {
 public:
  X11IdleSource() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    // A lost connection must not end the process: the idle time is then
    // simply unknown.
    XSetIOErrorExitHandler(
        display_, [](Display*, void* self) { static_cast<X11IdleSource*>(self)->broken_ = true; }, this);
    int event_base = 0;
    int error_base = 0;
    if (XScreenSaverQueryExtension(display_, &event_base, &error_base)) {
      info_ = XScreenSaverAllocInfo();
    }
  }
  ~X11IdleSource() override {
    if (info_) XFree(info_);
    if (display_ && !broken_) XCloseDisplay(display_);
  }
  X11IdleSource(const X11IdleSource&) = delete;
  X11IdleSource& operator=(const X11IdleSource&) = delete;

  bool available() const override { return info_ != nullptr && !broken_; }

  IdleState query() override {
    IdleState state;
    state.locked = lock_.locked();
    if (!available()) return state;
    if (!XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_) || broken_) {
      throw std::runtime_error("the X server did not report the idle time");
    }
    state.idle = std::chrono::milliseconds(info_->idle);
    return state;
  }

 private:
  Display* display_ = nullptr;
  XScreenSaverInfo* info_ = nullptr;
  bool broken_ = false;
  LogindLock lock_;
};

}  // namespace

std::unique_ptr<IdleSource> make_idle_source() { return std::make_unique<X11IdleSource>(); }

}  // namespace orvanta::platform
