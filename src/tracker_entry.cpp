// orvanta-tracker: records the foreground program with no window or tray,
// until SIGINT or SIGTERM.
#include "core.h"

int main(int argc, char** argv) { return orvanta::core::tracker_main(argc, argv); }
