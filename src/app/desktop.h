// The desktop program (orvanta): start-up over the platform's shell, the tray
// menu's actions, closing the window, and the quit order.
#pragma once

#include <memory>
#include <string_view>

#include "platform.h"

namespace orvanta::app {

// Tray menu labels.
inline constexpr std::string_view SHOW_LABEL = "\u0646\u0645\u0627\u06cc\u0634 \u062f\u0627\u0634\u0628\u0648\u0631\u062f";
inline constexpr std::string_view STOP_LABEL = "\u062a\u0648\u0642\u0641 \u0631\u062f\u06cc\u0627\u0628\u06cc";
inline constexpr std::string_view START_LABEL = "\u0634\u0631\u0648\u0639 \u0631\u062f\u06cc\u0627\u0628\u06cc";
inline constexpr std::string_view QUIT_LABEL = "\u062e\u0631\u0648\u062c";

// The label of the tray's tracking item: the action a click performs.
std::string_view tracking_label(bool tracking);

// The desktop program (orvanta) over the platform's shell: opens the log,
// runs the start-up sequence on the first activation (database, tracker,
// dashboard window, tray), brings the window back on later ones, and on the
// tray's exit item, SIGINT or SIGTERM stops tracking (the open segment is
// written) before the tray and the window go. Gives the exit status.
// The command line may hold `--checkpoint-interval SECONDS`: how often the
// tracker saves the open segment, the most a crash can lose (default 30).
// A start that ends before the window opens (a bad option, no display) frees
// the shell.
int run_desktop(std::unique_ptr<platform::Shell> shell, int argc = 0, char** argv = nullptr);

}  // namespace orvanta::app
