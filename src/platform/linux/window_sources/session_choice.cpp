// Which sampler and idle source this session gets, decided once at start.
//  - Not a Wayland session: the X display's.
//  - GNOME Shell on Wayland (XDG_CURRENT_DESKTOP names GNOME or the shell
//    owns org.gnome.Shell on the session bus): the focused window from
//    Orvanta's shell extension, idle from Mutter's idle monitor.
//  - A Wayland session whose compositor answers: its window list where it
//    offers one (wlroots compositors: sway, Hyprland, river, ...), with the
//    X display consulted for XWayland windows; else KWin's active window
//    where KWin owns org.kde.KWin on the session bus (KDE Plasma) and runs
//    our script; else (a KWin that refuses the script, or another desktop) a
//    sampler that sees nothing, so no wrong program is recorded. Idle
//    comes from the compositor's notices or is unknown: an X server there
//    sees only the input of X11 programs.
//  - A Wayland session whose compositor does not answer: the X display's
//    when there is one (it sees only X11 programs), else nothing.
#include <cstdlib>

#include "platform/linux/window_sources/session_sources.h"
#include "platform/linux/window_sources/wayland_watch.h"

namespace orvanta::platform {

namespace {

bool has_x_display() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

}  // namespace

std::unique_ptr<Sampler> make_sampler() {
  if (!is_wayland_session()) return make_x11_sampler(WindowView::all);
  if (auto gnome = gnome_focus_watch()) return make_gnome_sampler(std::move(gnome));
  if (auto watch = WaylandWatch::shared()) {
    if (watch->lists_windows()) return make_wayland_sampler(std::move(watch), has_x_display());
    if (auto kwin = make_kwin_sampler()) return kwin;
    return make_blind_sampler();
  }
  if (has_x_display()) return make_x11_sampler(WindowView::x11_only);
  return make_blind_sampler();
}

std::unique_ptr<IdleSource> make_idle_source() {
  if (!is_wayland_session()) return make_x11_idle_source();
  if (auto gnome = gnome_focus_watch()) return make_gnome_idle_source(std::move(gnome));
  if (auto watch = WaylandWatch::shared()) return make_wayland_idle_source(std::move(watch));
  if (has_x_display()) return make_x11_idle_source();
  return make_wayland_idle_source(nullptr);
}

}  // namespace orvanta::platform
