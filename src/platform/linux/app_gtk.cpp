// The desktop program on Linux: one GtkApplication (a second launch only
// brings the running copy's window forward), the dashboard window with its
// web view and bridge, the tray icon, and a clean ending on the tray's exit
// item, SIGINT and SIGTERM.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "compat_gtk.h"
#include "db.h"
#include "logger.h"
#include "main.h"
#include "paths.h"
#include "tray.h"
#include "tray_icon_image.h"
#include "web_bridge.h"

namespace orvanta::app {
namespace {

constexpr const char* APPLICATION_ID = "org.orvanta.Orvanta";
constexpr const char* WINDOW_TITLE = "Orvanta";
constexpr int WINDOW_WIDTH = 900;
constexpr int WINDOW_HEIGHT = 650;
// "خطای غیرمنتظره هنگام اجرای برنامه"
constexpr const char* STARTUP_FAILED =
    "\u062e\u0637\u0627\u06cc \u063a\u06cc\u0631\u0645\u0646\u062a\u0638\u0631\u0647 \u0647\u0646\u06af\u0627\u0645 "
    "\u0627\u062c\u0631\u0627\u06cc \u0628\u0631\u0646\u0627\u0645\u0647";

const logger::Logger& log() { return logger::get_logger("main"); }

// Everything the running program holds; written on the main thread only.
struct Shell {
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;
  TrayIcon* tray = nullptr;
  WebBridge* bridge = nullptr;
  bool started = false;
  bool quitting = false;
  std::string failure;  // the reason start-up failed, empty when it did not
};
Shell shell;

// The save dialog, opened on the main thread while the export's worker
// thread waits for the answer.
class GtkSaveDialog : public SaveDialog {
  using Promise = std::promise<std::optional<std::filesystem::path>>;

 public:
  std::optional<std::filesystem::path> ask(const std::string& suggested_name) override {
    if (g_main_context_is_owner(g_main_context_default()))
      throw std::runtime_error("the save dialog cannot wait on the window's own thread");
    struct Request {
      std::string suggested_name;
      std::shared_ptr<Promise> promise;
    };
    auto* request = new Request{suggested_name, std::make_shared<Promise>()};
    auto answer = request->promise->get_future();
    run_on_main(
        [](gpointer data) -> gboolean {
          std::unique_ptr<Request> r(static_cast<Request*>(data));
          open(r->suggested_name, r->promise);
          return G_SOURCE_REMOVE;
        },
        request);
    return answer.get();
  }

 private:
  static void open(const std::string& suggested_name, std::shared_ptr<Promise> promise) {
    if (shell.quitting || shell.window == nullptr) {
      promise->set_value(std::nullopt);
      return;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, GTK_WINDOW(shell.window), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    auto* held = new std::shared_ptr<Promise>(std::move(promise));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
          auto& p = *static_cast<std::shared_ptr<Promise>*>(data);
          if (!p) return;  // answered already
          std::optional<std::filesystem::path> path;
          if (response == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
            if (name != nullptr && *name != '\0') path = name;
            g_free(name);
          }
          p->set_value(path);
          p.reset();
          g_object_unref(d);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Promise>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

// Notifications go through the tray's notifier on the main thread; the
// caller does not wait, and a failed notification is ignored.
class TrayNotifier : public Notifier {
 public:
  void notify(const std::string& message, const std::string& title) override {
    auto* texts = new std::pair<std::string, std::string>(message, title);
    run_on_main(
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<std::string, std::string>> t(static_cast<std::pair<std::string, std::string>*>(data));
          if (shell.tray != nullptr) show_notification(t->first, t->second);
          return G_SOURCE_REMOVE;
        },
        texts);
  }
};

GtkSaveDialog save_dialog;
TrayNotifier notifier;

void on_show() {
  if (shell.window == nullptr) return;
  gtk_widget_show(shell.window);
  gtk_window_present(GTK_WINDOW(shell.window));
}

// Stops tracking (the tracker writes its open segment before it returns),
// withdraws the tray icon and destroys the window, which ends the loop.
void on_quit() {
  if (shell.quitting) return;
  shell.quitting = true;
  try {
    stop_tracker_and_wait();
  } catch (...) {
    log().exception(STARTUP_FAILED);
  }
  destroy_tray_icon(shell.tray);
  shell.tray = nullptr;
  if (shell.window != nullptr) gtk_widget_destroy(shell.window);
  shell.window = nullptr;
  g_application_quit(G_APPLICATION(shell.app));
}

void on_toggle_tracking() {
  if (shell.quitting) return;
  try {
    if (is_tracking())
      stop_tracker();
    else
      start_tracker_thread();
  } catch (...) {
    log().exception(STARTUP_FAILED);
    // A start that failed half-way must not report tracking without a tracker.
    stop_tracker();
  }
}

gboolean on_closing(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;  // cancels the close
}

gboolean on_label_timer(gpointer) {
  refresh_tracking_label(shell.tray);
  return G_SOURCE_CONTINUE;
}

gboolean on_stop_signal(gpointer) {
  on_quit();
  return G_SOURCE_CONTINUE;
}

GdkPixbuf* icon_pixbuf() {
  RgbaImage image = build_tray_icon_image();
  auto* copy = new RgbaImage(std::move(image));
  return gdk_pixbuf_new_from_data(copy->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, copy->width, copy->height,
                                  copy->width * 4,
                                  [](guchar*, gpointer data) { delete static_cast<RgbaImage*>(data); }, copy);
}

GtkWidget* create_window(const std::filesystem::path& page, Api& api) {
  GtkWidget* window = gtk_application_window_new(shell.app);
  gtk_window_set_title(GTK_WINDOW(window), WINDOW_TITLE);
  gtk_window_set_default_size(GTK_WINDOW(window), WINDOW_WIDTH, WINDOW_HEIGHT);
  GdkPixbuf* icon = icon_pixbuf();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  shell.bridge = create_web_bridge(page, api);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_bridge_view(shell.bridge)));
  gtk_widget_show_all(window);
  return window;
}

// The start-up sequence of the first copy. Throws on failure.
void start() {
  db::init_db();
  start_tracker_thread();
  // Never destroyed: a bridge call still running on a worker when the
  // program ends must not find its Api torn down by the exit's destructors.
  static Api* api = new Api(&save_dialog, &notifier);
  std::filesystem::path page = paths::get_resource_path("frontend/index.html");
  if (!std::filesystem::is_regular_file(page)) throw std::runtime_error("the dashboard page is missing: " + page.string());
  shell.window = create_window(page, *api);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_closing), nullptr);
  shell.tray = create_tray_icon({on_show, on_toggle_tracking, on_quit});
  // The flag also changes without the tray: a tracker loop that fails sets
  // it. Keep the tracking item naming what a click will do.
  g_timeout_add_seconds(1, on_label_timer, nullptr);
  g_unix_signal_add(SIGINT, on_stop_signal, nullptr);
  g_unix_signal_add(SIGTERM, on_stop_signal, nullptr);
}

// The first activation starts the program; every later one (a second launch
// hands its activation to this copy) brings the window back.
void on_activate(GtkApplication*, gpointer) {
  if (shell.started) {
    on_show();
    return;
  }
  shell.started = true;
  try {
    start();
  } catch (const std::exception& e) {
    log().exception(STARTUP_FAILED);
    shell.failure = e.what();
  } catch (...) {
    log().exception(STARTUP_FAILED);
    shell.failure = "unexpected failure";
  }
  if (!shell.failure.empty()) {
    // A tracker that already started writes its open segment before the end.
    try {
      stop_tracker_and_wait();
    } catch (...) {
    }
    g_application_quit(G_APPLICATION(shell.app));
  }
}

int run() {
  try {
    logger::open_log_at_start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta: %s\n", e.what());
    return 1;
  }
  g_set_prgname("orvanta");
  g_set_application_name("Orvanta");
  if (!gtk_init_check(nullptr, nullptr)) {
    log().error(STARTUP_FAILED, "cannot open the display");
    std::fprintf(stderr, "orvanta: cannot open the display\n");
    return 1;
  }
  shell.app = gtk_application_new(APPLICATION_ID, ORVANTA_APPLICATION_FLAGS);
  g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), nullptr);
  // The program reads no command-line options, so GApplication sees none.
  char program[] = "orvanta";
  char* argv[] = {program, nullptr};
  int status = g_application_run(G_APPLICATION(shell.app), 1, argv);
  if (!shell.failure.empty()) {
    std::fprintf(stderr, "orvanta: %s\n", shell.failure.c_str());
    return 1;
  }
  return status;
}

}  // namespace
}  // namespace orvanta::app

int main() { return orvanta::app::run(); }
