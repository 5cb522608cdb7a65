// The web view that shows the dashboard page, and the bridge that carries the
// page's calls to the Api: each call is a Promise in the page, runs on a
// worker thread, and is answered on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main.h"

namespace orvanta::app {

// The name of the page's message handler.
inline constexpr const char* BRIDGE_HANDLER = "orvanta";

struct WebBridge;

// Creates the web view, registers the bridge and starts loading the page.
// Must run on the main thread; the bridge lives until the process ends.
WebBridge* create_web_bridge(const std::filesystem::path& page, Api& api);
WebKitWebView* web_bridge_view(WebBridge* bridge);

// Whether a navigation to uri stays on the dashboard page (same document,
// any fragment).
bool is_page_uri(std::string_view uri, std::string_view page_uri);

// The file of the page's folder that a page-scheme address names, or nullopt
// for anything outside that folder (.., links leading out, other hosts).
std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root, std::string_view uri);
std::string mime_type(const std::filesystem::path& file);

// Queues fn(data) on the default main context: it runs on the thread that
// runs the window's loop, never on the caller's, and not at all once the
// loop has ended. (g_main_context_invoke would run it on a worker thread
// whenever no loop holds the context, e.g. while the program is ending.)
void run_on_main(GSourceFunc fn, gpointer data);

// Runs one request text {"method": name, "args": [...]} through dispatch and
// gives the result's JSON text. Throws CallError with a short message.
std::string handle_request(Api& api, std::string_view request);

}  // namespace orvanta::app
