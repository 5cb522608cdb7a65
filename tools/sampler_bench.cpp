// Cost of one foreground-window sample with the sampler this session gets
// (on a wlroots compositor the Wayland one, which reads the compositor's
// last answer), beside the baseline in the same process: the X11 sampler on
// the session's X display (XWayland there), when there is one, and an empty
// virtual call. Prints the medians and ratios.
// Usage: orvanta-sampler-bench [samples]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "median_time.h"
#include "platform.h"
#include "platform/linux/window_sources/session_sources.h"

namespace {

using namespace orvanta::platform;
using orvanta::tools::median_ms;

// The same call through the interface, doing nothing.
class EmptySampler final : public Sampler {
 public:
  WindowSample sample() override { return {}; }
};

const char* view_name(WindowView view) {
  switch (view) {
    case WindowView::all: return "all windows";
    case WindowView::x11_only: return "X11 windows only";
    case WindowView::none: return "none";
    case WindowView::extension_pending: return "none until the shell extension answers";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  std::unique_ptr<Sampler> chosen = make_sampler();
  std::unique_ptr<Sampler> empty = std::make_unique<EmptySampler>();
  const WindowSample first = chosen->sample();  // warms the connection up
  std::printf("samples: %d; this session's sampler sees: %s\n", n, view_name(chosen->view()));
  std::printf("in front: \"%s\" (%s)\n", first.window_title.c_str(), first.process_name.c_str());
  const double chosen_ms = median_ms(n, [&] { chosen->sample(); });
  const double empty_ms = median_ms(n, [&] { empty->sample(); });
  std::printf("session sampler median: %.2f us\n", chosen_ms * 1000);
  std::printf("empty call median:      %.2f us (session / empty ratio %.1f)\n", empty_ms * 1000,
              chosen_ms / std::max(empty_ms, 1e-9));
  const char* display = std::getenv("DISPLAY");
  if (display && *display) {
    std::unique_ptr<Sampler> x11 = make_x11_sampler(WindowView::all);
    try {
      x11->sample();
      const double x11_ms = median_ms(n, [&] { x11->sample(); });
      std::printf("X11 sampler median:     %.2f us (session / X11 ratio %.3f)\n", x11_ms * 1000, chosen_ms / x11_ms);
    } catch (const std::exception& e) {
      std::printf("X11 sampler: %s\n", e.what());
    }
  }
  return 0;
}
