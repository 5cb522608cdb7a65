// The desktop program's portable half: the tracking flag with its start and
// stop, the bridge object Api that the dashboard page calls, the dispatcher
// that every transport goes through, and the CSV export.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "core.h"
#include "platform.h"
#include "summarizer.h"

namespace orvanta::app {

// Columns of the CSV export, in order.
inline const std::vector<std::string> CSV_FIELDNAMES = {
    "process_name", "window_title", "category", "started_at", "duration_seconds"};

// --- Tracking ---
// Set means not tracking. Starts set.
core::Event& tracker_stop_flag();
bool is_tracking();
// Clears the flag and starts a tracker thread with the settings' interval;
// an earlier loop that has not yet noticed a stop is waited for first, so two
// loops never run at once.
void start_tracker_thread();
// Sets the flag; the loop writes its open segment and returns.
void stop_tracker();
// stop_tracker, then waits for the loop to finish writing.
void stop_tracker_and_wait();

// --- Seams the shell provides for the export ---
class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Asks for a file to save to, proposing suggested_name; nullopt or an empty
  // path when the user cancels.
  virtual std::optional<std::filesystem::path> ask(const std::string& suggested_name) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification; may throw, the caller ignores failures.
  virtual void notify(const std::string& message, const std::string& title) = 0;
};

// Writes every segment as CSV (BOM, header, CRLF, minimal quoting) to target
// through a temporary file renamed over it. Throws on failure.
void write_csv_export(const std::filesystem::path& target);

// --- The bridge object ---
class Api {
 public:
  // dialog and notifier may be null (no dialog: exports are cancelled; no
  // notifier: no notification). service_url is where summaries are requested.
  Api(SaveDialog* dialog, Notifier* notifier,
      std::string service_url = std::string(summarizer::OPENROUTER_URL));

  json get_today_summary();
  json get_today_raw();
  json is_tracking();
  json get_week_summary();
  json get_streak();
  json update_streak_threshold(const json& minutes);
  json get_goals();
  json save_goal(const json& category, const json& daily_target_minutes);
  json remove_goal(const json& category);
  json get_goals_progress();
  json get_week_comparison();
  json get_tasks();
  json get_categories();
  json add_task(const json& name, const json& category);
  json complete_task(const json& task_id);
  json get_settings();
  json save_api_key(const json& api_key);
  json get_ai_summary();
  json update_poll_interval(const json& seconds);
  json toggle_startup(const json& enabled);
  json get_category_rules();
  json add_category_rule(const json& process_name, const json& category);
  json remove_category_rule(const json& process_name);
  json export_csv();

 private:
  SaveDialog* dialog_;
  Notifier* notifier_;
  std::string service_url_;
};

// A bridge call that failed; what() is the short text the page sees.
struct CallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The one entry of every transport: method name + JSON array of positional
// arguments -> the method's JSON result. Unknown or private names, a wrong
// number or kind of arguments, and failures of unguarded methods throw
// CallError; nothing else escapes.
json dispatch(Api& api, std::string_view method, const json& args);

// The method names in the order of the class.
const std::vector<std::string>& method_names();

}  // namespace orvanta::app
