#include "platform/linux/gtk/shell_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "paths.h"
#include "platform/linux/gtk/compat_gtk.h"
#include "platform/linux/gtk/tray_appindicator.h"
#include "platform/linux/gtk/tray_icon_image.h"
#include "platform/linux/gtk/webview_webkitgtk.h"

namespace orvanta::platform::gtk {

void run_on_main(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

namespace {

constexpr const char* APPLICATION_ID = "org.orvanta.Orvanta";
// "اوروانتا": the program's name as the user reads it.
constexpr const char* WINDOW_TITLE = "\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627";
constexpr int WINDOW_WIDTH = 900;
constexpr int WINDOW_HEIGHT = 650;

GdkPixbuf* icon_pixbuf() {
  auto* copy = new RgbaImage(build_tray_icon_image());
  return gdk_pixbuf_new_from_data(copy->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, copy->width, copy->height,
                                  copy->width * 4,
                                  [](guchar*, gpointer data) { delete static_cast<RgbaImage*>(data); }, copy);
}

// The answers of the close question's buttons.
constexpr int KEEP_RESPONSE = 1;
constexpr int QUIT_RESPONSE = 2;

gboolean on_repeat(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

gboolean on_stop_signal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

class GtkShell : public platform::Shell {
  using Promise = std::promise<std::optional<std::filesystem::path>>;

 public:
  bool open_display() override {
    g_set_prgname("orvanta");
    g_set_application_name(WINDOW_TITLE);
    web_folders_ = web_data_folders(paths::get_base_dir(), paths::user_data_dir(), g_get_user_cache_dir());
    prepare_web_engine(web_folders_);
    return gtk_init_check(nullptr, nullptr);
  }

  int run(platform::ShellEvents events) override {
    events_ = std::move(events);
    app_ = gtk_application_new(APPLICATION_ID, ORVANTA_APPLICATION_FLAGS);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    // The program reads no command-line options, so GApplication sees none.
    char program[] = "orvanta";
    char* argv[] = {program, nullptr};
    return g_application_run(G_APPLICATION(app_), 1, argv);
  }

  void quit() override { g_application_quit(G_APPLICATION(app_)); }

  void open_window(const std::filesystem::path& page, platform::RequestHandler handler) override {
    window_ = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window_), WINDOW_TITLE);
    gtk_window_set_default_size(GTK_WINDOW(window_), WINDOW_WIDTH, WINDOW_HEIGHT);
    GdkPixbuf* icon = icon_pixbuf();
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    WebView* view = create_web_view(page, web_folders_, std::move(handler), [](std::function<void()> work) {
      run_on_main(std::move(work));
    });
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_widget(view)));
    gtk_widget_show_all(window_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_closing), this);
  }

  void hide_window() override {
    if (window_ != nullptr) gtk_widget_hide(window_);
  }

  platform::CloseChoice ask_on_close(const platform::CloseQuestion& question) override {
    if (window_ == nullptr) return platform::CloseChoice::cancel;
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), WINDOW_TITLE);
    gtk_widget_set_direction(dialog, GTK_TEXT_DIR_RTL);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.quit_label.c_str(), QUIT_RESPONSE,
                           question.keep_label.c_str(), KEEP_RESPONSE, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), KEEP_RESPONSE);
    // Held across the dialog's own loop: a quit order meanwhile destroys the
    // window and, with it, the dialog.
    g_object_ref(dialog);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    g_object_unref(dialog);
    if (response == KEEP_RESPONSE) return platform::CloseChoice::keep_tracking;
    if (response == QUIT_RESPONSE) return platform::CloseChoice::quit;
    return platform::CloseChoice::cancel;  // Escape, or the dialog closed
  }

  void show_window() override {
    if (window_ == nullptr) return;
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }

  void destroy_window() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    window_ = nullptr;
  }

  void post(std::function<void()> work) override { run_on_main(std::move(work)); }

  void repeat_every(std::chrono::seconds period, std::function<void()> work) override {
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), on_repeat,
                               new std::function<void()>(std::move(work)),
                               [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  std::unique_ptr<platform::Tray> create_tray(platform::TrayMenu menu) override {
    auto tray = create_appindicator_tray(std::move(menu));
    tray_ = std::make_shared<bool>(true);
    // Notifications are shown only while the tray is there.
    return std::make_unique<TrayHandle>(std::move(tray), tray_);
  }

  // The save dialog, opened on the main thread while the export's worker
  // thread waits for the answer.
  std::optional<std::filesystem::path> ask(const std::string& suggested_name) override {
    if (g_main_context_is_owner(g_main_context_default()))
      throw std::runtime_error("the save dialog cannot wait on the window's own thread");
    auto promise = std::make_shared<Promise>();
    auto answer = promise->get_future();
    run_on_main([this, suggested_name, promise] { open_file_dialog(suggested_name, promise); });
    return answer.get();
  }

  // The same for a file to read.
  std::optional<std::filesystem::path> ask_to_open() override {
    if (g_main_context_is_owner(g_main_context_default()))
      throw std::runtime_error("the open dialog cannot wait on the window's own thread");
    auto promise = std::make_shared<Promise>();
    auto answer = promise->get_future();
    run_on_main([this, promise] { open_file_dialog(std::nullopt, promise); });
    return answer.get();
  }

  // The same for a folder (the one shared with other computers).
  std::optional<std::filesystem::path> ask_for_folder() override {
    if (g_main_context_is_owner(g_main_context_default()))
      throw std::runtime_error("the folder dialog cannot wait on the window's own thread");
    auto promise = std::make_shared<Promise>();
    auto answer = promise->get_future();
    run_on_main([this, promise] { open_file_dialog(std::nullopt, promise, true); });
    return answer.get();
  }

  // Notifications go out on the main thread; the caller does not wait, and a
  // failed notification is ignored.
  void notify(const std::string& message, const std::string& title) override {
    run_on_main([this, message, title] {
      if (tray_ && *tray_) show_notification(message, title);
    });
  }

  void notify_with_actions(const platform::Notification& notification) override {
    run_on_main([this, notification] {
      if (tray_ && *tray_) show_notification_with_actions(notification);
    });
  }

 private:
  // The tray as handed to the program; its end also ends notifications.
  class TrayHandle : public platform::Tray {
   public:
    TrayHandle(std::unique_ptr<platform::Tray> tray, std::shared_ptr<bool> alive)
        : tray_(std::move(tray)), alive_(std::move(alive)) {}
    ~TrayHandle() override { *alive_ = false; }
    void refresh() override { tray_->refresh(); }
    void set_alert(bool passed) override { tray_->set_alert(passed); }
    bool shown() const override { return tray_->shown(); }

   private:
    std::unique_ptr<platform::Tray> tray_;
    std::shared_ptr<bool> alive_;
  };

  // Closing the window is the program's to decide; it stays open meanwhile.
  static gboolean on_closing(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (shell->events_.close_requested)
      shell->events_.close_requested();
    else
      gtk_widget_hide(window);
    return TRUE;  // cancels the destruction
  }

  static void on_activate(GtkApplication*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (shell->activated_) {
      if (shell->events_.activated_again) shell->events_.activated_again();
      return;
    }
    shell->activated_ = true;
    if (shell->events_.started) shell->events_.started();
    auto* stop = new std::function<void()>(shell->events_.stop_requested);
    g_unix_signal_add(SIGINT, on_stop_signal, stop);
    g_unix_signal_add(SIGTERM, on_stop_signal, stop);
  }

  // A save dialog proposing `suggested_name`, or without it an open dialog
  // for the files an import reads, or a folder's.
  void open_file_dialog(const std::optional<std::string>& suggested_name, std::shared_ptr<Promise> promise,
                        bool folder = false) {
    if (window_ == nullptr) {
      promise->set_value(std::nullopt);
      return;
    }
    const GtkFileChooserAction action = folder           ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                        : suggested_name ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(window_), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (folder) {
      // Any folder; no filter.
    } else if (suggested_name) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name->c_str());
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    } else {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, "ActivityWatch JSON, CSV");
      gtk_file_filter_add_pattern(filter, "*.json");
      gtk_file_filter_add_pattern(filter, "*.csv");
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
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

  platform::ShellEvents events_;
  WebDataFolders web_folders_;
  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::shared_ptr<bool> tray_;
  bool activated_ = false;
};

}  // namespace
}  // namespace orvanta::platform::gtk

namespace orvanta::platform {

std::unique_ptr<Shell> make_shell() { return std::make_unique<gtk::GtkShell>(); }

}  // namespace orvanta::platform
