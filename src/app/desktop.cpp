#include "app/desktop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/alerting.h"
#include "app/api.h"
#include "app/bridge.h"
#include "app/csv_export.h"
#include "app/tracking.h"
#include "corrections.h"
#include "db.h"
#include "logger.h"
#include "paths.h"
#include "start_up_trace.h"
#include "sync_worker.h"

namespace orvanta::app {

namespace fs = std::filesystem;

namespace {

const logger::Logger& main_log() { return logger::get_logger("main"); }

// Logged when the program cannot start, or its quit order fails.
constexpr std::string_view STARTUP_FAILED = TRACKER_FAILED;
// Said once per run, when the window is first closed with a tray to bring it back.
constexpr std::string_view CLOSED_TO_TRAY =
    "اوروانتا در پس\u200cزمینه به ثبت زمان ادامه می\u200cدهد. برای بازکردن دوبارهٔ پنجره، نماد آن را در سینی "
    "سیستم بزنید.";
// Asked when the window is closed and no tray shows the icon.
constexpr std::string_view CLOSE_QUESTION =
    "نمادی در سینی سیستم برای بازگرداندن این پنجره نیست. اگر پنجره بسته شود، ثبت زمان در پس\u200cزمینه ادامه "
    "می\u200cیابد و برای دیدن دوبارهٔ آن باید اوروانتا را دوباره اجرا کنید.";
constexpr std::string_view CLOSE_KEEP_LABEL = "بستن پنجره و ادامهٔ ثبت";
constexpr std::string_view CLOSE_QUIT_LABEL = "خروج از اوروانتا";

}  // namespace

std::string_view tracking_label(bool tracking) { return tracking ? STOP_LABEL : START_LABEL; }

namespace {

// What the running program holds; touched on the window's thread only.
struct Desktop {
  explicit Desktop(platform::Shell& s) : shell(s) {}
  platform::Shell& shell;
  std::unique_ptr<platform::Tray> tray;
  bool started = false;
  bool quitting = false;
  bool asking = false;           // the close question is open
  bool said_closed_to_tray = false;
  std::string failure;  // the reason start-up failed, empty when it did not

  void show() {
    if (!quitting) shell.show_window();
  }

  // The user closed the window. With a tray icon to bring it back the window
  // hides (saying so the first time); without one the user chooses between
  // quitting and tracking on with the window hidden.
  void close_requested() {
    if (quitting || asking) return;
    if (tray && tray->shown()) {
      shell.hide_window();
      if (!said_closed_to_tray) {
        said_closed_to_tray = true;
        shell.notify(std::string(CLOSED_TO_TRAY), std::string(NOTIFICATION_TITLE));
      }
      return;
    }
    asking = true;
    const platform::CloseChoice choice = shell.ask_on_close(
        {std::string(CLOSE_QUESTION), std::string(CLOSE_KEEP_LABEL), std::string(CLOSE_QUIT_LABEL)});
    asking = false;
    if (quitting) return;  // a quit order came while the question was open
    if (choice == platform::CloseChoice::keep_tracking) shell.hide_window();
    if (choice == platform::CloseChoice::quit) quit();
  }

  // Stops tracking (the tracker writes its open segment before it returns),
  // withdraws the tray icon and destroys the window, which ends the loop.
  void quit() {
    if (quitting) return;
    quitting = true;
    try {
      stop_tracker_and_wait();
      // The last segment goes to the other computers before the end.
      sync::set_current_worker(nullptr);
    } catch (...) {
      main_log().exception(STARTUP_FAILED);
    }
    tray.reset();
    shell.destroy_window();
    shell.quit();
  }

  void toggle_tracking() {
    if (quitting) return;
    try {
      if (is_tracking())
        stop_tracker();
      else
        start_tracker_thread();
    } catch (...) {
      main_log().exception(STARTUP_FAILED);
      // A start that failed half-way must not report tracking without a tracker.
      stop_tracker();
    }
  }

  // The start-up sequence of the first copy. Throws on failure.
  void start() {
    db::init_db();
    // Never destroyed, like the Api below: the tracker's thread may still be
    // deciding when the program ends.
    static Alerting* alerting = new Alerting(
        shell, [this] { show(); },
        [this](bool passed) {
          shell.post([this, passed] {
            if (tray) tray->set_alert(passed);
          });
        });
    set_pass_observer(alerting->observer());
    start_tracker_thread();
    sync::set_current_worker(std::make_shared<sync::Worker>());
    // A deletion (or its undo) that a kill interrupted is finished in the
    // background, in short transactions beside the tracker's writes.
    std::thread([] {
      try {
        corrections::finish_interrupted();
      } catch (...) {
        try {
          main_log().exception(STARTUP_FAILED);
        } catch (...) {
        }
      }
    }).detach();
    // Never destroyed: a bridge call still running on a worker when the
    // program ends must not find its Api torn down by the exit's destructors.
    static Api* api = new Api(&shell, &shell);
    start_up_trace::mark("core");
    const fs::path page = paths::get_resource_path("frontend/index.html");
    if (!fs::is_regular_file(page)) throw std::runtime_error("the dashboard page is missing: " + path_text(page));
    shell.open_window(page, [](std::string_view request) { return handle_request(*api, request); });
    start_up_trace::mark("window");
    platform::TrayMenu menu;
    menu.show_label = SHOW_LABEL;
    menu.quit_label = QUIT_LABEL;
    menu.tracking_label = [] { return std::string(tracking_label(is_tracking())); };
    menu.on_show = [this] { show(); };
    menu.on_toggle_tracking = [this] { toggle_tracking(); };
    menu.on_quit = [this] { quit(); };
    tray = shell.create_tray(std::move(menu));
    // The flag also changes without the tray: a tracker loop that fails sets
    // it. Keep the tracking item naming what a click will do.
    shell.repeat_every(std::chrono::seconds(1), [this] {
      if (tray) tray->refresh();
    });
  }

  // The first activation starts the program; every later one (a second
  // launch hands its activation to this copy) brings the window back.
  void activate() {
    if (started) {
      show();
      return;
    }
    started = true;
    try {
      start();
    } catch (const std::exception& e) {
      main_log().exception(STARTUP_FAILED);
      failure = e.what();
    } catch (...) {
      main_log().exception(STARTUP_FAILED);
      failure = "unexpected failure";
    }
    if (!failure.empty()) {
      // A tracker that already started writes its open segment before the end.
      try {
        stop_tracker_and_wait();
        sync::set_current_worker(nullptr);
      } catch (...) {
      }
      shell.quit();
    }
  }
};

}  // namespace

int run_desktop(std::unique_ptr<platform::Shell> owned, int argc, char** argv) {
  platform::Shell& shell = *owned;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--trace-start-up") {
      start_up_trace::enable(stdout);
      start_up_trace::mark("main");
      continue;
    }
    const std::optional<std::chrono::seconds> value =
        arg == "--checkpoint-interval" && i + 1 < argc ? core::seconds_argument(argv[i + 1]) : std::nullopt;
    if (!value) {
      std::fprintf(stderr, "orvanta: unknown option %s\nUsage: orvanta [--checkpoint-interval SECONDS] [--trace-start-up]\n", argv[i]);
      return 2;
    }
    set_checkpoint_interval(*value);
    ++i;
  }
  try {
    logger::open_log_at_start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta: %s\n", e.what());
    return 1;
  }
  try {
    remove_abandoned_exports();
  } catch (...) {
  }
  if (!shell.open_display()) {
    main_log().error(STARTUP_FAILED, "cannot open the display");
    std::fprintf(stderr, "orvanta: cannot open the display\n");
    return 1;
  }
  start_up_trace::mark("display");
  // Never destroyed from here on, like the Api: the tray's and the timer's
  // actions point into the desktop, and a bridge call still running on a
  // worker when the program ends may still ask the shell for a dialog or a
  // notification. Both stay reachable from these statics until the end.
  static platform::Shell* kept_shell = owned.release();
  static Desktop* desktop = new Desktop(*kept_shell);
  int status = shell.run({[] { desktop->activate(); }, [] { desktop->activate(); }, [] { desktop->quit(); },
                          [] { desktop->close_requested(); }});
  if (!desktop->failure.empty()) {
    std::fprintf(stderr, "orvanta: %s\n", desktop->failure.c_str());
    status = 1;
  }
  // A page call still running reads module state that the end of the
  // program frees: the end waits for it. One stuck (a summary request on a
  // slow network) does not hold the end: everything is written by now, so
  // the process ends without freeing anything.
  if (!wait_for_calls(std::chrono::seconds(5))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace orvanta::app
