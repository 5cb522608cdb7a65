// The WebKitGTK web view that shows the dashboard page and carries the
// page's calls to the bridge: each call is a Promise in the page, runs on a
// worker thread, and is answered on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform.h"

namespace orvanta::platform::gtk {

// The name of the page's message handler.
inline constexpr const char* BRIDGE_HANDLER = "orvanta";

struct WebView;

// Where the web engine keeps what it stores for the page (its local storage)
// and its caches.
struct WebDataFolders {
  std::filesystem::path data;
  std::filesystem::path cache;
  // The graphics library's shader cache, when it must not take its own
  // folder under the user's cache folder.
  std::optional<std::filesystem::path> graphics_cache;
};

// The engine's folders for a program whose data directory is `base_dir`: the
// per-user folders (the data directory itself, the user's cache folder) when
// `base_dir` is this user's data folder; otherwise, for a portable copy or a
// folder chosen by the embedder, folders inside `base_dir` (the graphics
// cache among the caches), so that nothing is written outside it.
WebDataFolders web_data_folders(const std::filesystem::path& base_dir,
                                const std::optional<std::filesystem::path>& user_data_dir,
                                const std::filesystem::path& user_cache_dir);

// Chooses the web engine's process-wide options; called once, before any
// thread starts (it sets environment variables the engine's processes read).
void prepare_web_engine(const WebDataFolders& folders);

// Creates the web view, registers the bridge and starts loading the page.
// Must run on the main thread; the view's state lives until the process
// ends. `post` hands work to the main thread.
WebView* create_web_view(const std::filesystem::path& page, const WebDataFolders& folders,
                         platform::RequestHandler handler, std::function<void(std::function<void()>)> post);
WebKitWebView* web_view_widget(WebView* view);

// Whether a navigation to uri stays on the dashboard page (same document,
// any fragment).
bool is_page_uri(std::string_view uri, std::string_view page_uri);

// The file of the page's folder that a page-scheme address names (the page
// file rule), or nullopt for other schemes or hosts and for anything the
// rule refuses.
std::optional<std::filesystem::path> page_file_for_uri(const std::filesystem::path& root, std::string_view uri);

}  // namespace orvanta::platform::gtk
