// The active window as KDE Plasma's compositor (KWin) reports it to a script
// of ours. KWin scripts cannot be called over D-Bus, but they can call out:
// the script (resources/kwin/orvanta-focus.js) calls Activated(title, pid,
// resource class, desktop file name) on this process's own session-bus
// connection at every activation and title change of the active window, and
// once when it is loaded. GDBus hands the calls to a thread of ours waiting
// on its own main loop, which keeps the last one; readers only copy it under
// a mutex.
#pragma once

#include <memory>
#include <string>

namespace orvanta::platform {

class KWinFocus {
 public:
  struct Active {
    bool present = false;  // false when no window is active
    std::string title;
    unsigned long pid = 0;  // 0 when KWin does not know it
    std::string resource_class;
    std::string desktop_file;
  };

  // What the script's text holds in place of this process's bus name, which
  // it calls.
  static constexpr const char* DESTINATION_PLACEHOLDER = "@ORVANTA_BUS_NAME@";

  // Loads `script_template` into the session's KWin and runs it; nullptr
  // when there is no session bus, org.kde.KWin has no owner there, or KWin
  // refuses the script. The script is unloaded when the watch ends.
  static std::unique_ptr<KWinFocus> start(const std::string& script_template);

  virtual ~KWinFocus() = default;
  // The active window as last reported. Throws std::runtime_error once KWin
  // has left the bus (its scripts went with it).
  virtual Active active() const = 0;
};

}  // namespace orvanta::platform
