// orvanta-tracker: records the foreground program with no window or tray,
// until SIGINT or SIGTERM, with the settings file's sampling and away settings,
// read before every sample (the defaults when it cannot be read), and shares
// its changes through the sync folder when sharing is on.
#include <memory>

#include "core.h"
#include "sync_worker.h"

int main(int argc, char** argv) {
  return orvanta::core::tracker_main(argc, argv, [] { return std::make_shared<orvanta::sync::Worker>(); });
}
