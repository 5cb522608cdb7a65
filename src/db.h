// The activity database orvanta.db: schema, the tracker's write, the reports
// the dashboard reads, tasks and goals. Every operation opens its own
// connection (5-second busy wait), runs with positional parameters, closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common.h"

namespace orvanta::db {

std::filesystem::path DB_PATH();

struct CategoryTotal {
  std::string category;
  std::int64_t total_seconds = 0;
};

struct ActivityRow {
  std::string process_name;
  std::optional<std::string> window_title;
  std::string category;
  std::string started_at;
  std::int64_t duration_seconds = 0;
  std::string device;  // the other computer's id; empty for this computer's
};

struct DayCategoryTotal {
  std::string day;
  std::string category;
  std::int64_t total_seconds = 0;
};

struct WeekComparisonRow {
  std::string category;
  std::int64_t this_week_minutes = 0;
  std::int64_t last_week_minutes = 0;
  std::optional<std::int64_t> percent_change;
};

struct Task {
  std::int64_t id = 0;
  std::string name;
  std::string category;
  std::string created_at;
};

struct Goal {
  std::string category;
  std::int64_t daily_target_minutes = 0;
};

// A program's time in a period, with its busiest window titles.
struct TitleTotal {
  std::optional<std::string> window_title;
  std::int64_t total_seconds = 0;
};
struct ProgramTotal {
  std::string process_name;
  std::int64_t total_seconds = 0;
  std::vector<TitleTotal> titles;  // busiest first, at most the asked number
};

// Everything the dashboard shows for a period of whole days.
struct PeriodReport {
  std::int64_t total_seconds = 0;
  std::vector<CategoryTotal> categories;  // busiest first
  std::vector<DayCategoryTotal> days;     // by day, then category
  std::vector<ProgramTotal> programs;     // busiest first, at most the asked number
  std::int64_t program_count = 0;         // all programs of the period
  // The total with each moment counted once: time on two computers at the
  // same moment counts once here, and on each computer in the rest.
  std::int64_t counted_once_seconds = 0;
};

// Records as the JSON objects the dashboard receives (keys = column names).
json to_json(const CategoryTotal& r);
json to_json(const ActivityRow& r);
json to_json(const DayCategoryTotal& r);
json to_json(const WeekComparisonRow& r);
json to_json(const Task& r);
json to_json(const Goal& r);
json to_json(const PeriodReport& r);

// --- Which computers' segments the reports read ---
struct Devices {
  enum class Kind { this_computer, all, one } kind = Kind::this_computer;
  std::string id;  // the other computer's id, for `one`
  bool operator==(const Devices&) const = default;
};
// The reports this thread runs while the object lives read these devices'
// segments (the tracker's, the alerts' and the summary's readers keep to
// this computer's). Other computers' segments are read-only to reports.
class ShownDevices {
 public:
  explicit ShownDevices(Devices devices);
  ~ShownDevices();
  ShownDevices(const ShownDevices&) = delete;
  ShownDevices& operator=(const ShownDevices&) = delete;

 private:
  Devices previous_;
};

// --- Schema and the tracker's write ---
void init_db();
void insert_activity(const std::string& process_name,
                     const std::optional<std::string>& window_title,
                     const std::string& category, const std::string& started_at,
                     std::int64_t duration_seconds);

// Whether a segment of this program that started at this instant is stored
// (the tracker asks before recovering a segment saved across a crash).
bool activity_exists(const std::string& process_name, const std::string& started_at);

// --- Reports ("today" comes from the clock) ---
std::vector<CategoryTotal> query_today(const Clock& clock = system_clock());
std::vector<ActivityRow> query_today_raw(const Clock& clock = system_clock());
std::vector<DayCategoryTotal> query_last_n_days(int days = 7, const Clock& clock = system_clock());
std::vector<ActivityRow> query_all_raw();
// Streams every segment, newest start first, without holding them all.
void for_each_activity_newest_first(const std::function<void(const ActivityRow&)>& visit);
std::vector<std::string> get_known_categories();
std::map<std::string, std::int64_t> get_daily_totals(int days = 365, const Clock& clock = system_clock());
std::map<std::string, std::int64_t> _query_category_totals_range(const std::string& start_date_str,
                                                                 const std::string& end_date_str);
// Days in a row, back from today, whose total reaches the threshold. Today
// counts once it reaches it and never breaks the run while it falls short;
// rest days neither count nor break it.
std::int64_t compute_streak(std::int64_t threshold_minutes, const Clock& clock = system_clock(),
                            const std::vector<std::chrono::weekday>& rest_days = {});
// The last seven days (today so far) against the seven before, whose last
// day counts only up to the clock's time of day.
std::vector<WeekComparisonRow> get_week_comparison(const Clock& clock = system_clock());

// --- Reports of any period: first_day and last_day are date keys (YYYY-MM-DD),
// both included; segments count on the day they started. ---
PeriodReport query_period(const std::string& first_day, const std::string& last_day,
                          std::size_t top_programs = 10, std::size_t top_titles = 5);
// Says that rows already stored were changed or removed (a correction, a
// deletion, an undo): the day totals the reports keep are read again.
void note_activities_changed();
// Changes with every note_activities_changed() and every goal set or removed
// in this process: readers that keep totals or goals read them again then.
std::uint64_t changes_generation();
// Category totals only (the comparison's two spans).
std::vector<CategoryTotal> query_period_categories(const std::string& first_day,
                                                   const std::string& last_day);
// The same, with the last day counted only up to `until` (a time of day): a
// segment running past it counts up to it. Compares a period so far with the
// same stretch of the one before.
std::vector<CategoryTotal> query_period_categories_until(const std::string& first_day, const std::string& last_day,
                                                         std::chrono::microseconds until);
// One day's segments in the order they started.
std::vector<ActivityRow> query_day_segments(const std::string& day);
// Streams the segments of a period, newest start first (the export of a period).
void for_each_activity_in_period(const std::string& first_day, const std::string& last_day,
                                 const std::function<void(const ActivityRow&)>& visit);

// --- Tasks and goals ---
void create_task(const std::string& name, const std::string& category,
                 const Clock& clock = system_clock());
std::vector<Task> get_active_tasks();
void archive_task(std::int64_t task_id);
// Finished (archived) tasks, the most recently created first, at most `limit`.
std::vector<Task> get_finished_tasks(std::int64_t limit);
// Puts a finished task back among the open ones; false when there is none.
bool reopen_task(std::int64_t task_id);
void set_goal(const std::string& category, std::int64_t daily_target_minutes);
std::vector<Goal> get_goals();
void delete_goal(const std::string& category);

}  // namespace orvanta::db
