// The foreground window and input silence on a Wayland desktop, read from
// the compositor's own protocols through WaylandWatch. The window list gives
// no process id: the program is named after the window's app id, or, for an
// X11 program running through XWayland, after its real process.
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/linux/window_sources/app_id.h"
#include "platform/linux/window_sources/logind_lock.h"
#include "platform/linux/window_sources/session_sources.h"
#include "text.h"
#include "platform/linux/window_sources/wayland_watch.h"

namespace orvanta::platform {

namespace {

std::string valid_utf8(const std::string& s) { return text::utf16_to_utf8(text::utf8_to_utf16(s)); }

class WaylandSampler final : public Sampler {
 public:
  WaylandSampler(std::shared_ptr<WaylandWatch> watch, bool x11_too)
      : watch_(std::move(watch)), x11_(x11_too ? make_x11_sampler(WindowView::x11_only) : nullptr) {}

  WindowSample sample() override {
    const WaylandWatch::Active active = watch_->active();
    if (!active.present) return {};
    WindowSample sample;
    sample.window_title = valid_utf8(active.title);
    if (auto x = xwayland_window(sample.window_title)) return std::move(*x);
    sample.process_name = program_from_app_id(active.app_id);
    return sample;
  }

 private:
  // The X window in front, when it is the activated window: an X11 program
  // running through XWayland, named by its real process. The compositor
  // marks the X window it activates and clears the mark when a native window
  // comes to the front; the titles must also agree, so a mark not yet
  // cleared is not taken, unless the compositor has no title for the window
  // (wlroots reads no title an X program sets as COMPOUND_TEXT, as xterm does
  // for Persian text).
  std::optional<WindowSample> xwayland_window(const std::string& title) {
    if (!x11_) return std::nullopt;
    try {
      WindowSample x = x11_->sample();
      if (!x.process_name.empty() && (x.window_title == title || title.empty())) return x;
    } catch (...) {
      // No X display (yet): the app id names the program.
    }
    return std::nullopt;
  }

  std::shared_ptr<WaylandWatch> watch_;
  std::unique_ptr<Sampler> x11_;
};

class WaylandIdleSource final : public IdleSource {
 public:
  explicit WaylandIdleSource(std::shared_ptr<WaylandWatch> watch) : watch_(std::move(watch)) {}

  bool available() const override { return watch_ && watch_->reports_idle(); }

  IdleState query() override {
    IdleState state;
    state.locked = lock_.locked();
    if (available()) state.idle = watch_->idle();
    return state;
  }

 private:
  std::shared_ptr<WaylandWatch> watch_;
  LogindLock lock_;
};

class BlindSampler final : public Sampler {
 public:
  WindowSample sample() override { return {}; }
  WindowView view() const override { return WindowView::none; }
};

}  // namespace

std::unique_ptr<Sampler> make_wayland_sampler(std::shared_ptr<WaylandWatch> watch, bool x11_too) {
  return std::make_unique<WaylandSampler>(std::move(watch), x11_too);
}

std::unique_ptr<IdleSource> make_wayland_idle_source(std::shared_ptr<WaylandWatch> watch) {
  return std::make_unique<WaylandIdleSource>(std::move(watch));
}

std::unique_ptr<Sampler> make_blind_sampler() { return std::make_unique<BlindSampler>(); }

}  // namespace orvanta::platform
