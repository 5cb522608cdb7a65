// The WebKitGTK transport of the bridge. WebKit delivers the page's messages on
// the main thread; the bridge call runs in a thread pool so a slow call (the AI
// summary, the save dialog) never freezes the window, and the reply goes back
// through the main context, the only thread that touches JavaScriptCore.
#include "platform/linux/gtk/webview_webkitgtk.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "page_files.h"
#include "start_up_trace.h"

namespace orvanta::platform::gtk {

struct WebView {
  platform::RequestHandler handler;
  std::function<void(std::function<void()>)> post;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;  // the page's own, kept for the program's life
  std::filesystem::path root;  // the page's folder, the only one served
  std::string page_uri;
  GThreadPool* pool = nullptr;
};

namespace {

// At most this many calls run at once; further ones wait their turn.
constexpr int MAX_WORKERS = 4;

// One small local page: past this (MB) WebKit's processes drop their caches
// and collect garbage, so a long list shown once does not keep its memory.
constexpr guint MEMORY_LIMIT_MB = 160;

WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, MEMORY_LIMIT_MB);
  // Each threshold must stay on its side of the other (WebKit refuses the
  // call otherwise and keeps its default): the strict one is raised first.
  webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings, 10);
  return settings;
}

struct Call {
  WebView* bridge;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string request;
  std::string result;
  std::string error;  // non-empty: the call failed with this message
};

// The page is served from a private scheme rather than file://: WebKit gives
// file pages an opaque origin and then refuses their module scripts, and a
// private scheme also keeps the page from reaching any other local file.
constexpr const char* PAGE_SCHEME = "orvanta";
constexpr std::string_view PAGE_ORIGIN = "orvanta://app/";

// The colour chooser's texts: "انتخاب رنگ", "انتخاب", "انصراف", "رنگ دلخواه".
constexpr const char* COLOR_DIALOG_TITLE = "\u0627\u0646\u062a\u062e\u0627\u0628 \u0631\u0646\u06af";
constexpr const char* COLOR_DIALOG_OK = "\u0627\u0646\u062a\u062e\u0627\u0628";
constexpr const char* COLOR_DIALOG_CANCEL = "\u0627\u0646\u0635\u0631\u0627\u0641";
constexpr const char* COLOR_DIALOG_CUSTOM = "\u0631\u0646\u06af \u062f\u0644\u062e\u0648\u0627\u0647";

std::string without_fragment(std::string_view uri) {
  return std::string(uri.substr(0, uri.find('#')));
}

void deliver_reply(std::unique_ptr<Call> call) {
  start_up_trace::mark("answered");
  if (call->error.empty()) {
    JSCValue* value = jsc_value_new_string(call->context, call->result.c_str());
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(call->reply, call->error.c_str());
  }
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->context);
}

void run_call(gpointer data, gpointer) {
  auto* call = static_cast<Call*>(data);
  try {
    call->result = call->bridge->handler(call->request);
  } catch (const std::exception& e) {
    call->error = *e.what() != '\0' ? e.what() : "call failed";
  } catch (...) {
    call->error = "call failed";
  }
  // A reply whose hand-off never runs (the program is ending) is dropped.
  call->bridge->post([call] { deliver_reply(std::unique_ptr<Call>(call)); });
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<WebView*>(data);
  const char* current = webkit_web_view_get_uri(bridge->view);
  if (current == nullptr || !is_page_uri(current, bridge->page_uri)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "the request must be JSON text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto* call = new Call{bridge, webkit_script_message_reply_ref(reply),
                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), text, {}, {}};
  g_free(text);
  g_thread_pool_push(bridge->pool, call, nullptr);
  return TRUE;
}

// Only the dashboard page itself may load; links, scripted navigation and
// new windows are refused and nothing is opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* bridge = static_cast<WebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && is_page_uri(uri, bridge->page_uri))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// The page's colour fields open a chooser of the program's own, titled and
// laid out in Persian: WebKit's stock one carries GTK's English texts on a
// system without GTK's Persian translation.
void on_color_response(GtkDialog* dialog, int response, gpointer data) {
  auto* request = WEBKIT_COLOR_CHOOSER_REQUEST(data);
  if (response == GTK_RESPONSE_OK) {
    GdkRGBA rgba;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
    webkit_color_chooser_request_set_rgba(request, &rgba);
    webkit_color_chooser_request_finish(request);
  } else {
    webkit_color_chooser_request_cancel(request);
  }
  // The request's end destroys the dialog (see below).
}

// Lays a dialog's widgets out right to left and gives GTK's own untranslated
// "Custom" heading the page's word.
void persian_layout(GtkWidget* widget, gpointer) {
  gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
  if (GTK_IS_LABEL(widget) && g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), "Custom") == 0)
    gtk_label_set_text(GTK_LABEL(widget), COLOR_DIALOG_CUSTOM);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), persian_layout, nullptr);
}

gboolean on_run_color_chooser(WebKitWebView* view, WebKitColorChooserRequest* request, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* dialog =
      gtk_color_chooser_dialog_new(COLOR_DIALOG_TITLE, gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(dialog), FALSE);
  GdkRGBA rgba;
  webkit_color_chooser_request_get_rgba(request, &rgba);
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &rgba);
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK))
    gtk_button_set_label(GTK_BUTTON(ok), COLOR_DIALOG_OK);
  if (GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL))
    gtk_button_set_label(GTK_BUTTON(cancel), COLOR_DIALOG_CANCEL);
  persian_layout(dialog, nullptr);
  // The dialog holds the request until it goes; the request's end (answered
  // here, or the page gone) takes the dialog with it.
  g_object_set_data_full(G_OBJECT(dialog), "request", g_object_ref(request), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(on_color_response), request);
  g_signal_connect_object(request, "finished", G_CALLBACK(gtk_widget_destroy), dialog, G_CONNECT_SWAPPED);
  gtk_widget_show(dialog);
  return TRUE;
}

// A crashed page process leaves a blank window; load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* bridge = static_cast<WebView*>(data);
  webkit_web_view_load_uri(view, bridge->page_uri.c_str());
}

void fail_request(WebKitURISchemeRequest* request, const std::string& reason) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  start_up_trace::mark("page");
  auto* bridge = static_cast<WebView*>(data);
  std::optional<std::filesystem::path> file = page_file_for_uri(bridge->root, webkit_uri_scheme_request_get_uri(request));
  if (!file) {
    fail_request(request, "not found");
    return;
  }
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file->c_str(), &contents, &length, nullptr)) {
    fail_request(request, "not found");
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), app::mime_type(*file).c_str());
  g_object_unref(stream);
}

}  // namespace

std::optional<std::filesystem::path> page_file_for_uri(const std::filesystem::path& root, std::string_view uri) {
  if (uri.substr(0, PAGE_ORIGIN.size()) != PAGE_ORIGIN) return std::nullopt;
  return app::resolve_page_file(root, uri.substr(PAGE_ORIGIN.size()));
}

bool is_page_uri(std::string_view uri, std::string_view page_uri) {
  return without_fragment(uri) == without_fragment(page_uri);
}

void prepare_web_engine(const WebDataFolders& folders) {
  // The page's scripts are small and run for a moment at each refresh: the
  // interpreter alone draws the first screen as soon as the JIT does (measured
  // by the start-up benchmark), without the JIT's compiled code and compiler
  // threads in the page's process (about 11 MB). A value the user set stays.
  g_setenv("JSC_useJIT", "false", FALSE);
  // Mesa, which WebKit starts even without GPU compositing, makes a shader
  // cache folder: a portable copy keeps it beside its other files. Mesa makes
  // only the last folder of the path, so the others are made here; a folder
  // that cannot be made only leaves Mesa without its cache.
  if (folders.graphics_cache) {
    g_mkdir_with_parents(folders.graphics_cache->parent_path().c_str(), 0700);
    g_setenv("MESA_SHADER_CACHE_DIR", folders.graphics_cache->c_str(), FALSE);
  }
}

WebDataFolders web_data_folders(const std::filesystem::path& base_dir,
                                const std::optional<std::filesystem::path>& user_data_dir,
                                const std::filesystem::path& user_cache_dir) {
  if (user_data_dir && base_dir == *user_data_dir) return {base_dir, user_cache_dir / "orvanta", std::nullopt};
  return {base_dir / "web-data", base_dir / "web-cache", base_dir / "web-cache" / "mesa"};
}

WebView* create_web_view(const std::filesystem::path& page, const WebDataFolders& folders,
                         platform::RequestHandler handler, std::function<void(std::function<void()>)> post) {
  auto bridge = std::make_unique<WebView>();
  bridge->handler = std::move(handler);
  bridge->post = std::move(post);
  bridge->root = page.parent_path();
  bridge->page_uri = std::string(PAGE_ORIGIN) + page.filename().string();
  bridge->pool = g_thread_pool_new(run_call, nullptr, MAX_WORKERS, FALSE, nullptr);

  // Both must be set before WebKit starts the processes they govern.
  WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data);
  bridge->context = context;
  webkit_memory_pressure_settings_free(pressure);
  // A small memory cache and no back-forward copies: the page's files are
  // read once (a module asked for ahead of time is used, not read again), and
  // its own scheme's answers are never written to the disk cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, on_page_request, bridge.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);

  WebKitSettings* settings = webkit_settings_new();
  // Software rendering of a small page: no GPU compositing, less memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page never navigates away, so a back-forward copy would only cost memory.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler must exist before the page's first script runs.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(on_message), bridge.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, BRIDGE_HANDLER, nullptr);

  bridge->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(bridge->view, "decide-policy", G_CALLBACK(on_decide_policy), bridge.get());
  g_signal_connect(bridge->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), bridge.get());
  g_signal_connect(bridge->view, "run-color-chooser", G_CALLBACK(on_run_color_chooser), nullptr);
  webkit_web_view_load_uri(bridge->view, bridge->page_uri.c_str());
  return bridge.release();
}

WebKitWebView* web_view_widget(WebView* bridge) { return bridge->view; }

}  // namespace orvanta::platform::gtk
