#include "baseline_reports.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

namespace orvanta::baseline {

namespace {

// Runs one statement with text parameters on its own connection and hands
// every row to `row`.
void run(const Path& db, const std::string& sql, const std::vector<std::string>& params,
         const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3* conn = nullptr;
  const auto path = db.u8string();
  auto fail = [&](const char* what) {
    std::string msg = std::string(what) + ": " + (conn ? sqlite3_errmsg(conn) : "out of memory");
    sqlite3_close(conn);
    throw std::runtime_error(msg);
  };
  if (sqlite3_open(reinterpret_cast<const char*>(path.c_str()), &conn) != SQLITE_OK) fail("open");
  sqlite3_busy_timeout(conn, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail("prepare");
  for (std::size_t i = 0; i < params.size(); ++i)
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) fail("step");
  sqlite3_close(conn);
}

std::string text(sqlite3_stmt* s, int col) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, col))) : std::string();
}

std::optional<std::string> nullable_text(sqlite3_stmt* s, int col) {
  if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
  return text(s, col);
}

db::ActivityRow activity(sqlite3_stmt* s) {
  return {text(s, 0), nullable_text(s, 1), text(s, 2), text(s, 3), sqlite3_column_int64(s, 4), {}};
}

std::string key_of(year_month_day d, int offset = 0) { return date_key(add_days(d, offset)); }

}  // namespace

std::vector<db::CategoryTotal> query_today(const Path& db, year_month_day today) {
  std::vector<db::CategoryTotal> out;
  run(db,
      "SELECT category, SUM(duration_seconds) AS total_seconds FROM activities "
      "WHERE started_at LIKE ? GROUP BY category ORDER BY total_seconds DESC",
      {key_of(today) + "%"}, [&](sqlite3_stmt* s) { out.push_back({text(s, 0), sqlite3_column_int64(s, 1)}); });
  return out;
}

std::vector<db::ActivityRow> query_today_raw(const Path& db, year_month_day today) {
  std::vector<db::ActivityRow> out;
  run(db,
      "SELECT process_name, window_title, category, started_at, duration_seconds FROM activities "
      "WHERE started_at LIKE ? ORDER BY started_at DESC",
      {key_of(today) + "%"}, [&](sqlite3_stmt* s) { out.push_back(activity(s)); });
  return out;
}

std::vector<db::DayCategoryTotal> query_last_n_days(const Path& db, year_month_day today, int days) {
  std::vector<db::DayCategoryTotal> out;
  run(db,
      "SELECT substr(started_at, 1, 10) AS day, category, SUM(duration_seconds) AS total_seconds "
      "FROM activities WHERE started_at >= ? GROUP BY day, category ORDER BY day",
      {key_of(today, -(days - 1))},
      [&](sqlite3_stmt* s) { out.push_back({text(s, 0), text(s, 1), sqlite3_column_int64(s, 2)}); });
  return out;
}

std::vector<db::ActivityRow> query_all_raw(const Path& db) {
  std::vector<db::ActivityRow> out;
  run(db,
      "SELECT process_name, window_title, category, started_at, duration_seconds FROM activities "
      "ORDER BY started_at DESC",
      {}, [&](sqlite3_stmt* s) { out.push_back(activity(s)); });
  return out;
}

std::vector<std::string> get_known_categories(const Path& db) {
  std::vector<std::string> out;
  run(db,
      "SELECT DISTINCT category FROM activities WHERE category != '" + std::string(DEFAULT_CATEGORY) +
          "' ORDER BY category",
      {}, [&](sqlite3_stmt* s) { out.push_back(text(s, 0)); });
  return out;
}

std::map<std::string, std::int64_t> get_daily_totals(const Path& db, year_month_day today, int days) {
  std::map<std::string, std::int64_t> out;
  run(db,
      "SELECT substr(started_at, 1, 10) AS day, SUM(duration_seconds) AS total_seconds "
      "FROM activities WHERE started_at >= ? GROUP BY day",
      {key_of(today, -(days - 1))}, [&](sqlite3_stmt* s) { out[text(s, 0)] = sqlite3_column_int64(s, 1); });
  return out;
}

std::map<std::string, std::int64_t> category_totals_range(const Path& db, const std::string& from,
                                                          const std::string& to) {
  std::map<std::string, std::int64_t> out;
  run(db,
      "SELECT category, SUM(duration_seconds) AS total_seconds FROM activities "
      "WHERE started_at >= ? AND started_at < ? GROUP BY category",
      {from, to}, [&](sqlite3_stmt* s) { out[text(s, 0)] = sqlite3_column_int64(s, 1); });
  return out;
}

std::int64_t compute_streak(const Path& db, year_month_day today, std::int64_t threshold_minutes) {
  const auto totals = get_daily_totals(db, today, 365);
  std::int64_t streak = 0;
  for (auto day = today; streak < 365; day = add_days(day, -1)) {
    auto it = totals.find(date_key(day));
    if ((it == totals.end() ? 0 : it->second) < threshold_minutes * 60) {
      if (day == today) continue;
      break;
    }
    ++streak;
  }
  return streak;
}

std::vector<db::WeekComparisonRow> get_week_comparison(const Path& db, year_month_day today,
                                                       std::chrono::microseconds time_of_day) {
  const auto this_week = category_totals_range(db, key_of(today, -6), key_of(today, 1));
  auto last_week = category_totals_range(db, key_of(today, -13), key_of(today, -7));
  // The cut day's rows, each up to the time of day, in whole microseconds
  // read from the start's text.
  const std::string start_us =
      "((CAST(substr(started_at, 12, 2) AS INTEGER) * 3600 + CAST(substr(started_at, 15, 2) AS INTEGER) * 60 + "
      "CAST(substr(started_at, 18, 2) AS INTEGER)) * 1000000 + "
      "CAST(substr(substr(started_at, 21) || '000000', 1, 6) AS INTEGER))";
  const std::string cut = std::to_string(time_of_day.count());
  run(db,
      "SELECT category, SUM(MIN(duration_seconds * 1000000, " + cut + " - " + start_us + ") / 1000000) "
          "FROM activities WHERE started_at >= ? AND started_at < ? AND " + start_us + " < " + cut +
          " GROUP BY category",
      {key_of(today, -7), key_of(today, -6)}, [&](sqlite3_stmt* s) { last_week[text(s, 0)] += sqlite3_column_int64(s, 1); });
  std::set<std::string> categories;
  for (const auto& [c, v] : this_week) categories.insert(c);
  for (const auto& [c, v] : last_week) categories.insert(c);
  std::vector<db::WeekComparisonRow> rows;
  for (const auto& c : categories) {
    const std::int64_t t = this_week.contains(c) ? this_week.at(c) : 0;
    const std::int64_t l = last_week.contains(c) ? last_week.at(c) : 0;
    rows.push_back({c, round_half_even(t, 60), round_half_even(l, 60),
                    l ? std::optional<std::int64_t>(round_half_even((t - l) * 100, l)) : std::nullopt});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.this_week_minutes > b.this_week_minutes; });
  return rows;
}

std::vector<db::Goal> get_goals(const Path& db) {
  std::vector<db::Goal> out;
  run(db, "SELECT category, daily_target_minutes FROM goals ORDER BY category", {},
      [&](sqlite3_stmt* s) { out.push_back({text(s, 0), sqlite3_column_int64(s, 1)}); });
  return out;
}

db::PeriodReport period_report(const Path& db, const std::string& first, const std::string& last) {
  // The day after `last`: the statements' upper bound.
  const std::string to = key_of(std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year_month_day(
                                    std::chrono::year(std::stoi(last.substr(0, 4))),
                                    std::chrono::month(static_cast<unsigned>(std::stoi(last.substr(5, 2)))),
                                    std::chrono::day(static_cast<unsigned>(std::stoi(last.substr(8, 2))))))),
                                1);
  const std::string range = " FROM activities WHERE started_at >= ? AND started_at < ? ";
  db::PeriodReport r;
  run(db, "SELECT category, SUM(duration_seconds) AS t" + range + "GROUP BY category ORDER BY t DESC", {first, to},
      [&](sqlite3_stmt* s) {
        r.categories.push_back({text(s, 0), sqlite3_column_int64(s, 1)});
        r.total_seconds += sqlite3_column_int64(s, 1);
      });
  run(db, "SELECT substr(started_at, 1, 10) AS day, category, SUM(duration_seconds)" + range +
              "GROUP BY day, category ORDER BY day, category",
      {first, to}, [&](sqlite3_stmt* s) { r.days.push_back({text(s, 0), text(s, 1), sqlite3_column_int64(s, 2)}); });
  run(db, "SELECT process_name, SUM(duration_seconds) AS t" + range + "GROUP BY process_name ORDER BY t DESC", {first, to},
      [&](sqlite3_stmt* s) {
        ++r.program_count;
        if (r.programs.size() < 10) r.programs.push_back({text(s, 0), sqlite3_column_int64(s, 1), {}});
      });
  r.counted_once_seconds = r.total_seconds;  // one computer's segments never overlap
  for (auto& p : r.programs) {
    run(db, "SELECT window_title, SUM(duration_seconds) AS t" + range +
                "AND process_name = ? GROUP BY window_title ORDER BY t DESC LIMIT 5",
        {first, to, p.process_name},
        [&](sqlite3_stmt* s) { p.titles.push_back({nullable_text(s, 0), sqlite3_column_int64(s, 1)}); });
  }
  return r;
}

std::vector<db::ActivityRow> day_segments(const Path& db, const std::string& day) {
  std::vector<db::ActivityRow> out;
  run(db,
      "SELECT process_name, window_title, category, started_at, duration_seconds FROM activities "
      "WHERE started_at LIKE ? ORDER BY started_at",
      {day + "%"}, [&](sqlite3_stmt* s) { out.push_back(activity(s)); });
  return out;
}

std::vector<db::Task> get_active_tasks(const Path& db) {
  std::vector<db::Task> out;
  run(db, "SELECT id, name, category, created_at FROM tasks WHERE is_archived = 0 ORDER BY created_at DESC", {},
      [&](sqlite3_stmt* s) { out.push_back({sqlite3_column_int64(s, 0), text(s, 1), text(s, 2), text(s, 3)}); });
  return out;
}

}  // namespace orvanta::baseline
