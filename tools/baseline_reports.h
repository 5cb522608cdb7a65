// The dashboard's reports computed by the plain statements that define them
// (prefix patterns, whole-table reads, a year of day totals for the streak).
// The benchmark times them as its baseline and the report tests check the
// fast statements against them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db.h"

namespace orvanta::baseline {

using std::chrono::year_month_day;
using Path = std::filesystem::path;

std::vector<db::CategoryTotal> query_today(const Path& db, year_month_day today);
std::vector<db::ActivityRow> query_today_raw(const Path& db, year_month_day today);
std::vector<db::DayCategoryTotal> query_last_n_days(const Path& db, year_month_day today, int days);
std::vector<db::ActivityRow> query_all_raw(const Path& db);
std::vector<std::string> get_known_categories(const Path& db);
std::map<std::string, std::int64_t> get_daily_totals(const Path& db, year_month_day today, int days);
std::map<std::string, std::int64_t> category_totals_range(const Path& db, const std::string& from,
                                                          const std::string& to);
// Today counts once it reaches the threshold and never breaks the run.
std::int64_t compute_streak(const Path& db, year_month_day today, std::int64_t threshold_minutes);
// Last week's last day counts up to `time_of_day`.
std::vector<db::WeekComparisonRow> get_week_comparison(const Path& db, year_month_day today,
                                                       std::chrono::microseconds time_of_day);
std::vector<db::Goal> get_goals(const Path& db);
// A period's report by one plain grouping statement per part (categories,
// days, programs, titles), first..last both included.
db::PeriodReport period_report(const Path& db, const std::string& first, const std::string& last);
std::vector<db::ActivityRow> day_segments(const Path& db, const std::string& day);
std::vector<db::Task> get_active_tasks(const Path& db);

}  // namespace orvanta::baseline
