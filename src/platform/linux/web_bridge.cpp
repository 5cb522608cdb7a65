// The WebKitGTK side of the bridge. WebKit delivers the page's messages on
// the main thread; the Api call runs in a thread pool so a slow call (the AI
// summary, the save dialog) never freezes the window, and the reply goes back
// through the main context, the only thread that touches JavaScriptCore.
#include "web_bridge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>


namespace orvanta::app {

struct WebBridge {
  Api* api = nullptr;
  WebKitWebView* view = nullptr;
  std::filesystem::path root;  // the page's folder, the only one served
  std::string page_uri;
  GThreadPool* pool = nullptr;
};

namespace {

// At most this many calls run at once; further ones wait their turn.
constexpr int MAX_WORKERS = 4;

struct Call {
  WebBridge* bridge;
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

std::string without_fragment(std::string_view uri) {
  return std::string(uri.substr(0, uri.find('#')));
}

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  if (call->error.empty()) {
    JSCValue* value = jsc_value_new_string(call->context, call->result.c_str());
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(call->reply, call->error.c_str());
  }
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->context);
  return G_SOURCE_REMOVE;
}

void run_call(gpointer data, gpointer) {
  auto* call = static_cast<Call*>(data);
  try {
    call->result = handle_request(*call->bridge->api, call->request);
  } catch (const std::exception& e) {
    call->error = *e.what() != '\0' ? e.what() : "call failed";
  } catch (...) {
    call->error = "call failed";
  }
  run_on_main(deliver_reply, call);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<WebBridge*>(data);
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
  auto* bridge = static_cast<WebBridge*>(data);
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

// A crashed page process leaves a blank window; load the page again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* bridge = static_cast<WebBridge*>(data);
  webkit_web_view_load_uri(view, bridge->page_uri.c_str());
}

void fail_request(WebKitURISchemeRequest* request, const std::string& reason) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* bridge = static_cast<WebBridge*>(data);
  std::optional<std::filesystem::path> file = resolve_page_file(bridge->root, webkit_uri_scheme_request_get_uri(request));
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
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime_type(*file).c_str());
  g_object_unref(stream);
}

}  // namespace

void run_on_main(GSourceFunc fn, gpointer data) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, fn, data, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

std::string mime_type(const std::filesystem::path& file) {
  static const std::pair<const char*, const char*> TYPES[] = {
      {".html", "text/html"},      {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},        {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},       {".woff2", "font/woff2"},    {".woff", "font/woff"},
      {".ttf", "font/ttf"},        {".ico", "image/x-icon"},
  };
  std::string ext = file.extension().string();
  for (const auto& [suffix, type] : TYPES)
    if (ext == suffix) return type;
  return "application/octet-stream";
}

std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root, std::string_view uri) {
  if (uri.substr(0, PAGE_ORIGIN.size()) != PAGE_ORIGIN) return std::nullopt;
  std::string_view rest = uri.substr(PAGE_ORIGIN.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  char* decoded = g_uri_unescape_string(std::string(rest).c_str(), "/");
  if (decoded == nullptr) return std::nullopt;  // broken escapes, or an escaped '/' or NUL
  std::filesystem::path relative(decoded);
  g_free(decoded);
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative)
    if (part == ".." || part == ".") return std::nullopt;
  std::error_code ec;
  std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return std::nullopt;
  std::filesystem::path file = std::filesystem::canonical(base / relative, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  // A link inside the folder must not lead out of it.
  auto [end, _] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (end != base.end()) return std::nullopt;
  return file;
}

bool is_page_uri(std::string_view uri, std::string_view page_uri) {
  return without_fragment(uri) == without_fragment(page_uri);
}

std::string handle_request(Api& api, std::string_view request) {
  json parsed = json::parse(request, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) throw CallError("the request is not a JSON object");
  auto method = parsed.find("method");
  if (method == parsed.end() || !method->is_string()) throw CallError("the request names no method");
  // Moved, not copied: copying is recursive and a deeply nested list could
  // exhaust the stack before the dispatcher refuses it.
  auto found = parsed.find("args");
  json args = found == parsed.end() ? json::array() : std::move(*found);
  if (!args.is_array()) throw CallError("the arguments must be a list");
  json result = dispatch(api, method->get<std::string>(), args);
  // Window titles can hold broken UTF-8; never let that fail the answer.
  return result.dump(-1, ' ', false, json::error_handler_t::replace);
}

WebBridge* create_web_bridge(const std::filesystem::path& page, Api& api) {
  auto bridge = std::make_unique<WebBridge>();
  bridge->api = &api;
  bridge->root = page.parent_path();
  bridge->page_uri = std::string(PAGE_ORIGIN) + page.filename().string();
  bridge->pool = g_thread_pool_new(run_call, nullptr, MAX_WORKERS, FALSE, nullptr);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, on_page_request, bridge.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);

  WebKitSettings* settings = webkit_settings_new();
  // Software rendering of a small page: no GPU compositing, less memory.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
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
  webkit_web_view_load_uri(bridge->view, bridge->page_uri.c_str());
  return bridge.release();
}

WebKitWebView* web_bridge_view(WebBridge* bridge) { return bridge->view; }

}  // namespace orvanta::app
