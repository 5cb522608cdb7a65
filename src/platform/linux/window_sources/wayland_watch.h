// One connection to the session's Wayland compositor, shared by the window
// sampler and the idle source. A thread of its own waits on the connection
// (poll, no time-out) and keeps what the compositor last said: which window
// is activated (wlroots' foreign-toplevel list) and whether input has been
// silent (ext-idle-notify, or KDE's older idle protocol). Readers only copy
// that state under a mutex.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::platform {

class WaylandWatch {
 public:
  struct Active {
    bool present = false;  // false when no window is activated
    std::string title;
    std::string app_id;
  };

  // The session's compositor (WAYLAND_DISPLAY), one connection per process
  // while anyone holds it; nullptr when none answers.
  static std::shared_ptr<WaylandWatch> shared();

  virtual ~WaylandWatch() = default;
  // The compositor lists windows with their activated state.
  virtual bool lists_windows() const = 0;
  // The compositor reports input silence.
  virtual bool reports_idle() const = 0;
  // The activated window as last reported. Throws std::runtime_error once
  // the connection is lost or the compositor stopped listing windows.
  virtual Active active() const = 0;
  // How long input has been silent: zero while input is recent (within the
  // watch's few-second notification time-out). Throws like active().
  virtual std::chrono::milliseconds idle() const = 0;
};

}  // namespace orvanta::platform
