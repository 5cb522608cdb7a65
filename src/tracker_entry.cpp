// orvanta-tracker: records the foreground program with no window or tray,
// until SIGINT or SIGTERM, with the away settings of the settings file (the
// defaults when it cannot be read).
#include "core.h"
#include "settings.h"

int main(int argc, char** argv) {
  using namespace orvanta;
  return core::tracker_main(argc, argv, [] {
    const json s = settings::load_settings();
    core::TrackerOptions options;
    options.idle_threshold = std::chrono::minutes(settings::effective_idle_threshold(s));
    options.idle_exempt_categories = settings::effective_idle_exempt_categories(s);
    return options;
  });
}
