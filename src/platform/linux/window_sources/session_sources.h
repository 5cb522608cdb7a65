// The Linux samplers and idle sources that make_sampler() and
// make_idle_source() choose between.
#pragma once

#include <memory>

#include "platform.h"

namespace orvanta::platform {

class WaylandWatch;
class GnomeFocusWatch;

// The X display's active window; `view` is what it covers in this session.
std::unique_ptr<Sampler> make_x11_sampler(WindowView view);
// The X server's input idle time.
std::unique_ptr<IdleSource> make_x11_idle_source();

// The activated window of the compositor's window list. When `x11_too`,
// a window that the X display (XWayland) shows in front with the same title
// is named by its real process.
std::unique_ptr<Sampler> make_wayland_sampler(std::shared_ptr<WaylandWatch> watch, bool x11_too);
// The compositor's idle notices; unavailable when it offers none.
std::unique_ptr<IdleSource> make_wayland_idle_source(std::shared_ptr<WaylandWatch> watch);
// The active window as KDE Plasma's KWin reports it to a script loaded
// into it over D-Bus; nullptr when KWin is not on the session bus or refuses
// the script.
std::unique_ptr<Sampler> make_kwin_sampler();
// Sees nothing: a Wayland desktop with no way to read its foreground window.
std::unique_ptr<Sampler> make_blind_sampler();

// GNOME Shell on the session bus, one connection per process while anyone
// holds it; nullptr when the desktop is not GNOME or the bus does not answer.
std::shared_ptr<GnomeFocusWatch> gnome_focus_watch();
// The window GNOME Shell's focus extension reports. When the extension does
// not answer yet, installs it for this user and enables it (the sampler sees
// nothing until the next login); a sampler that sees nothing when it cannot.
std::unique_ptr<Sampler> make_gnome_sampler(std::shared_ptr<GnomeFocusWatch> watch);
// Mutter's idle time, with the screen lock from logind.
std::unique_ptr<IdleSource> make_gnome_idle_source(std::shared_ptr<GnomeFocusWatch> watch);

}  // namespace orvanta::platform
