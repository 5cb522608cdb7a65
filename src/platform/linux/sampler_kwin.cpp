// The foreground window on KDE Plasma's Wayland session, as KWin reports it
// to our script (KWinFocus). KWin knows each window's process, XWayland
// windows' included, so the program is named by its executable as on X11;
// by the desktop file name or window class when there is no pid.
#include <fstream>
#include <iterator>
#include <utility>

#include "app_id.h"
#include "kwin_focus.h"
#include "paths.h"
#include "process_name.h"
#include "session_sources.h"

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
    if (active.pid != 0) {
      sample.process_name = process_name(active.pid);
    } else {
      sample.process_name =
          program_from_app_id(active.desktop_file.empty() ? active.resource_class : active.desktop_file);
    }
    return sample;
  }

 private:
  std::unique_ptr<KWinFocus> focus_;
};

}  // namespace

std::unique_ptr<Sampler> make_kwin_sampler() {
  std::ifstream in(paths::get_resource_path("kwin/orvanta-focus.js"), std::ios::binary);
  if (!in) return nullptr;
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto focus = KWinFocus::start(script);
  if (!focus) return nullptr;
  return std::make_unique<KWinSampler>(std::move(focus));
}

}  // namespace orvanta::platform
