// The desktop program's portable half: the tracking flag with its start and
// stop, the bridge object Api that the dashboard page calls, the CSV export,
// and the start-up and quit sequence over the platform's shell.
#pragma once

#include <chrono>
#include <cstdint>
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
// Stops tracking and starts it again by itself after `duration`; a start or
// another pause before then cancels the pending one.
void pause_tracker(std::chrono::seconds duration);
// Seconds until a pause ends by itself; 0 when no timed pause is pending.
std::int64_t pause_seconds_left();

// --- Seams the shell provides for the export ---
using platform::Notifier;
using platform::SaveDialog;

// Writes every segment as CSV (BOM, header, CRLF, minimal quoting) to target
// through the atomic writer. Throws on failure.
void write_csv_export(const std::filesystem::path& target);
// The same for the segments of the days first_day..last_day only.
void write_csv_export(const std::filesystem::path& target, const std::string& first_day,
                      const std::string& last_day);
// Removes the temporary files that killed exports left, in every folder an
// export went to (export-folders.json in the data folder); at start and
// before every export.
void remove_abandoned_exports();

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
  // The most recent finished tasks (at most 50), and undoing a completion.
  json get_finished_tasks();
  json reopen_task(const json& task_id);
  json get_settings();
  json save_api_key(const json& api_key);
  json get_ai_summary();
  json update_poll_interval(const json& seconds);
  json toggle_startup(const json& enabled);
  json get_category_rules();
  json add_category_rule(const json& process_name, const json& category);
  json remove_category_rule(const json& process_name);
  json export_csv();
  // What keeps the record from being complete or exact, each as
  // {"kind", "message"} with a Persian message: no idle source, a broken rule
  // or settings file, a desktop that hides its foreground window, another tracker on the folder.
  json get_tracking_problems();
  json update_idle_threshold(const json& minutes);
  // Replaces a settings file that cannot be read with the defaults (the
  // broken one is kept beside it).
  json reset_settings();

  // Reports of any period of whole days ("YYYY-MM-DD", both included).
  json get_period_report(const json& first_day, const json& last_day);
  json get_period_categories(const json& first_day, const json& last_day);
  json get_day_timeline(const json& day);
  // Tracking control: {"tracking", "pause_seconds_left"}; start/stop; timed pause.
  json get_tracking_status();
  json set_tracking(const json& enabled);
  json pause_tracking(const json& minutes);
  // Dashboard preferences kept in settings.json.
  json set_week_start(const json& day);
  json set_category_color(const json& category, const json& color);
  // A goal with its kind ("at_least" or "at_most") for a known category.
  json save_goal_with_kind(const json& category, const json& minutes, const json& kind);
  // The CSV export of one period only.
  json export_csv_period(const json& first_day, const json& last_day);
  // Title rules, corrections of the record, privacy (api_classify.cpp).
  // Periods are two dates "YYYY-MM-DD", first and last day included.
  json get_title_rules();
  json save_title_rules(const json& rules);
  json preview_title_rule(const json& rule);
  json preview_reapply(const json& first_day, const json& last_day);
  json reapply_rules(const json& first_day, const json& last_day);
  json undo_category_change();
  json get_segments(const json& first_day, const json& last_day);
  // One page of the period's segments, newest first, with the period's true
  // count and time: {"total", "total_seconds", "offset", "segments"}.
  json get_segment_page(const json& first_day, const json& last_day, const json& offset, const json& count);
  json set_segment_category(const json& segment_id, const json& category);
  json recategorize_matching(const json& first_day, const json& last_day, const json& match, const json& category);
  json delete_segment(const json& segment_id);
  json delete_period(const json& first_day, const json& last_day);
  json undo_deletion();
  json get_undo_state();
  json get_unclassified(const json& first_day, const json& last_day);
  json assign_category(const json& process_name, const json& category, const json& first_day, const json& last_day);
  json get_privacy();
  json save_privacy(const json& choices);
  json get_ai_summary_preview();
  // The weekdays (0 = Sunday … 6 = Saturday) that neither count for the
  // streak nor break it: {"status", "rest_days"}.
  json set_rest_days(const json& days);
  // When the user's day starts ("HH:MM"): {"status", "day_starts_at"}.
  json set_day_starts_at(const json& time);
  // Category totals of first..last with the last day counted up to a time of
  // day ("HH:MM" or "HH:MM:SS"): the earlier stretch a period so far is
  // compared with, cut at the same moment.
  json get_period_categories_until(const json& first_day, const json& last_day, const json& time_of_day);

 private:
  SaveDialog* dialog_;
  Notifier* notifier_;
  std::string service_url_;
};

// --- The desktop program ---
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
