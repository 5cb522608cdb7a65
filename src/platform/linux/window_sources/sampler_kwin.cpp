// The foreground window on KDE Plasma's Wayland session, as KWin reports it
// to our script (KWinFocus). KWin knows each window's process, XWayland
// windows' included, so the program is named by its executable as on X11;
// by the desktop file name or window class when there is no pid.
#include <exception>
#include <string>
#include <utility>

#include "common.h"
#include "platform/linux/window_sources/kwin_focus.h"
#include "paths.h"
#include "platform/linux/system/process_name.h"
#include "platform/linux/window_sources/session_sources.h"

namespace orvanta::platform {

namespace {

class KWinSampler final : public Sampler {
 public:
  explicit KWinSampler(std::unique_ptr<KWinFocus> focus) : focus_(std::move(focus)) {}

  WindowSample sample() override {
    const KWinFocus::Active active = focus_->active();
    if (!active.present) return {};
    WindowSample sample;
    sample.window_title = active.title;
    sample.process_name = window_program(active.pid, active.desktop_file, active.resource_class);
    return sample;
  }

 private:
  std::unique_ptr<KWinFocus> focus_;
};

}  // namespace

std::unique_ptr<Sampler> make_kwin_sampler() {
  std::string script;
  try {
    script = read_file(paths::get_resource_path("kwin/orvanta-focus.js"));
  } catch (const std::exception&) {
    return nullptr;  // not installed: KWin's windows cannot be seen
  }
  auto focus = KWinFocus::start(script);
  if (!focus) return nullptr;
  return std::make_unique<KWinSampler>(std::move(focus));
}

}  // namespace orvanta::platform
