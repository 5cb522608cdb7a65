// Input idle time from the X server's MIT-SCREEN-SAVER extension, and the
// screen lock from logind. No input hooks: the X server keeps
// the time of the last input itself.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <optional>
#include <stdexcept>

#include "platform/linux/window_sources/logind_lock.h"
#include "platform.h"
#include "platform/linux/window_sources/session_sources.h"

namespace orvanta::platform {

namespace {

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

std::unique_ptr<IdleSource> make_x11_idle_source() { return std::make_unique<X11IdleSource>(); }

}  // namespace orvanta::platform
