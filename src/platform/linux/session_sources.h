// The Linux samplers and idle sources that make_sampler() and
// make_idle_source() choose between.
#pragma once

#include <memory>

#include "platform.h"

namespace orvanta::platform {

class WaylandWatch;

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
// Sees nothing: a Wayland desktop with no way to read its foreground window.
std::unique_ptr<Sampler> make_blind_sampler();

}  // namespace orvanta::platform
