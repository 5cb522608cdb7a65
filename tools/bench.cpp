// Times the dashboard's database reads on a large activity table, next to the
// plain statements the reports are defined by (prefix patterns that scan the
// whole table, a year of day totals for the streak, a distinct scan).
//
//   orvanta-bench [--rows N] [--dir FOLDER] [--fresh] [--repeat R]
//
// The database is built once in FOLDER (default: <temp>/orvanta-bench-N) and
// reused by later runs; its path is printed first so others can open it too.
// The plain statements run on baseline.db beside it, a copy with only the
// original schema's index.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "baseline_reports.h"
#include "common.h"
#include "db.h"
#include "bridge.h"
#include "main.h"
#include "paths.h"

namespace {

using namespace orvanta;
using namespace std::chrono;
namespace fs = std::filesystem;

// "Today" fixed to the last generated day, so reruns read the same data.
class FixedClock : public Clock {
 public:
  explicit FixedClock(year_month_day today) : today_(today) {}
  LocalDateTime local_now() const override { return {today_, hours(18)}; }
  steady_clock::time_point monotonic_now() const override { return steady_clock::now(); }

 private:
  year_month_day today_;
};

const year_month_day TODAY = 2026y / March / 14;
constexpr int SEGMENTS_PER_DAY = 400;

struct Program {
  const char* process;
  const char* title;
  std::string category;
  int weight;
};

std::vector<Program> programs() {
  return {
      {"code", "main.cpp - orvanta", "\u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0646\u0648\u06cc\u0633\u06cc", 30},
      {"firefox", "Mozilla Firefox", "\u0645\u0631\u0648\u0631\u06af\u0631", 20},
      {"gnome-terminal-server", "Terminal", "\u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0646\u0648\u06cc\u0633\u06cc", 12},
      {"telegram-desktop", "Telegram", "\u0627\u0631\u062a\u0628\u0627\u0637\u0627\u062a", 10},
      {"thunderbird", "Inbox", "\u0627\u0631\u062a\u0628\u0627\u0637\u0627\u062a", 5},
      {"soffice.bin", "report.odt", "\u0627\u062f\u0627\u0631\u06cc", 6},
      {"vlc", "movie.mkv", "\u0633\u0631\u06af\u0631\u0645\u06cc", 4},
      {"gimp", "logo.xcf", "\u0637\u0631\u0627\u062d\u06cc", 3},
      {"evince", "paper.pdf", "\u0645\u0637\u0627\u0644\u0639\u0647", 5},
      {"nautilus", "Home", std::string(DEFAULT_CATEGORY), 4},
      {"unknown-tool", "", std::string(DEFAULT_CATEGORY), 1},
  };
}

void check(int rc, sqlite3* conn, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::cerr << what << ": " << sqlite3_errmsg(conn) << "\n";
    std::exit(1);
  }
}

std::int64_t count_rows(const fs::path& db_file) {
  sqlite3* conn = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(db_file.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT count(*) FROM activities", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(conn);
  return n;
}

// Days of 400 segments going back from TODAY, one light day a week (short
// segments, well under two hours in all), plus a few goals and tasks.
void build_database(std::int64_t rows) {
  db::init_db();
  const auto progs = programs();
  int total_weight = 0;
  for (const auto& p : progs) total_weight += p.weight;

  sqlite3* conn = nullptr;
  check(sqlite3_open(db::DB_PATH().c_str(), &conn), conn, "open");
  check(sqlite3_exec(conn, "PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr), conn, "begin");
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(conn,
                           "INSERT INTO activities (process_name, window_title, category, started_at, "
                           "duration_seconds) VALUES (?, ?, ?, ?, ?)",
                           -1, &ins, nullptr),
        conn, "prepare");
  std::mt19937 rng(42);
  const std::int64_t days = (rows + SEGMENTS_PER_DAY - 1) / SEGMENTS_PER_DAY;
  std::int64_t written = 0;
  for (std::int64_t back = days - 1; back >= 0 && written < rows; --back) {
    const auto day = add_days(TODAY, -static_cast<int>(back));
    const bool light = weekday(sys_days(day)).c_encoding() == 5;  // Fridays
    seconds t = hours(8) + minutes(rng() % 60);
    for (int i = 0; i < SEGMENTS_PER_DAY && written < rows; ++i, ++written) {
      int pick = static_cast<int>(rng() % total_weight);
      const Program* p = &progs[0];
      for (const auto& candidate : progs) {
        if ((pick -= candidate.weight) < 0) {
          p = &candidate;
          break;
        }
      }
      const std::int64_t duration = light ? 1 + rng() % 8 : 1 + rng() % 110;
      const auto micros = microseconds(rng() % 4 == 0 ? 0 : rng() % 1'000'000);
      const std::string started = timestamp_text({day, t + micros});
      sqlite3_bind_text(ins, 1, p->process, -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, p->title, -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, p->category.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 4, started.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 5, duration);
      check(sqlite3_step(ins), conn, "insert");
      sqlite3_reset(ins);
      t += seconds(duration + rng() % 15);
      if (t >= hours(24) - seconds(200)) t = hours(24) - seconds(200);
    }
  }
  sqlite3_finalize(ins);
  check(sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr), conn, "commit");
  sqlite3_close(conn);

  FixedClock clock(TODAY);
  for (const auto& p : progs) db::set_goal(p.category, 60 + p.weight);
  for (int i = 0; i < 30; ++i) db::create_task("task " + std::to_string(i), progs[i % progs.size()].category, clock);
  for (int i = 1; i <= 30; i += 3) db::archive_task(i);
}

// --- The plain statements ---------------------------------------------------------

// The plain statements run on a copy that has only the indexes of the original
// schema, so the extra indexes neither help nor hinder their query plans.
fs::path baseline_db;

void make_baseline_copy(const fs::path& from, const fs::path& to) {
  if (fs::exists(to) && count_rows(to) == count_rows(from)) return;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  sqlite3* conn = nullptr;
  check(sqlite3_open(to.c_str(), &conn), conn, "open");
  check(sqlite3_exec(conn,
                     "DROP INDEX IF EXISTS idx_activities_day_totals; "
                     "DROP INDEX IF EXISTS idx_activities_category; VACUUM",
                     nullptr, nullptr, nullptr),
        conn, "drop indexes");
  sqlite3_close(conn);
}

namespace base {
// The baseline statements, on the copy with only the original index.
auto query_today(year_month_day d) { return baseline::query_today(baseline_db, d); }
auto query_today_raw(year_month_day d) { return baseline::query_today_raw(baseline_db, d); }
auto query_last_n_days(year_month_day d, int days) { return baseline::query_last_n_days(baseline_db, d, days); }
auto compute_streak(year_month_day d, std::int64_t t) { return baseline::compute_streak(baseline_db, d, t); }
auto get_week_comparison(year_month_day d) { return baseline::get_week_comparison(baseline_db, d); }
auto get_goals() { return baseline::get_goals(baseline_db); }
auto get_active_tasks() { return baseline::get_active_tasks(baseline_db); }
auto get_known_categories() { return baseline::get_known_categories(baseline_db); }
}  // namespace base

// --- Timing ---------------------------------------------------------------------------

double median_ms(int repeat, const std::function<void()>& op) {
  std::vector<double> ms;
  for (int i = 0; i < repeat; ++i) {
    auto start = steady_clock::now();
    op();
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct Op {
  std::string name;
  std::function<void()> fast;
  std::function<void()> plain;
};

void report(const std::string& name, double fast, double plain) {
  std::printf("%s: %.3f ms, baseline %.3f ms, speedup %.1f\n", name.c_str(), fast, plain, plain / fast);
}

int usage() {
  std::cerr << "usage: orvanta-bench [--rows N] [--dir FOLDER] [--fresh] [--repeat R]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = 1'500'000;
  int repeat = 11;
  bool fresh = false;
  fs::path folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      rows = std::atoll(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--fresh") {
      fresh = true;
    } else {
      return usage();
    }
  }
  if (rows < 1) return usage();
  if (folder.empty()) folder = fs::temp_directory_path() / ("orvanta-bench-" + std::to_string(rows));
  fs::create_directories(folder);
  paths::use_base_dir(folder);

  const fs::path db_file = db::DB_PATH();
  if (fresh || count_rows(db_file) != rows) {
    fs::remove(db_file);
    fs::remove(folder / "baseline.db");
    std::cout << "building " << rows << " rows in " << db_file.string() << " ..." << std::endl;
    auto start = steady_clock::now();
    build_database(rows);
    std::cout << "built in " << duration_cast<seconds>(steady_clock::now() - start).count() << " s" << std::endl;
  }
  db::init_db();
  baseline_db = folder / "baseline.db";
  make_baseline_copy(db_file, baseline_db);
  std::cout << "database: " << db_file.string() << " (" << count_rows(db_file) << " rows, today "
            << date_key(TODAY) << ")" << std::endl;

  const FixedClock clock(TODAY);
  if (db::compute_streak(120, clock) != base::compute_streak(TODAY, 120) ||
      db::get_known_categories() != base::get_known_categories() ||
      db::query_today(clock).size() != base::query_today(TODAY).size()) {
    std::cerr << "results differ from the plain statements\n";
    return 1;
  }

  const std::vector<Op> ops = {
      {"query_today", [&] { db::query_today(clock); }, [&] { base::query_today(TODAY); }},
      {"query_today_raw", [&] { db::query_today_raw(clock); }, [&] { base::query_today_raw(TODAY); }},
      {"query_last_n_days(7)", [&] { db::query_last_n_days(7, clock); }, [&] { base::query_last_n_days(TODAY, 7); }},
      {"compute_streak(120)", [&] { db::compute_streak(120, clock); }, [&] { base::compute_streak(TODAY, 120); }},
      {"compute_streak(1) [every day counts]", [&] { db::compute_streak(1, clock); },
       [&] { base::compute_streak(TODAY, 1); }},
      {"get_week_comparison", [&] { db::get_week_comparison(clock); }, [&] { base::get_week_comparison(TODAY); }},
      {"get_goals", [&] { db::get_goals(); }, [&] { base::get_goals(); }},
      {"get_active_tasks", [&] { db::get_active_tasks(); }, [&] { base::get_active_tasks(); }},
      {"get_known_categories", [&] { db::get_known_categories(); }, [&] { base::get_known_categories(); }},
  };
  std::cout << "streak(120) = " << db::compute_streak(120, clock)
            << ", streak(1) = " << db::compute_streak(1, clock) << std::endl;

  // The plain statements are slow; fewer repeats keep the run short.
  const int plain_repeat = std::max(1, std::min(repeat, 5));
  for (const auto& op : ops) report(op.name, median_ms(repeat, op.fast), median_ms(plain_repeat, op.plain));

  // The period views through the bridge object, as the page calls them.
  app::Api api(nullptr, nullptr);
  const auto key = [](year_month_day d) { return date_key(d); };
  const std::string today_key = key(TODAY);
  struct Span {
    const char* name;
    std::string first;
    std::string last;
  };
  const std::vector<Span> spans = {
      {"period: day", today_key, today_key},
      {"period: month", key(add_days(TODAY, -29)), today_key},
      {"period: year", key(add_days(TODAY, -364)), today_key},
  };
  // Result check: the one-pass report equals the plain statements' report.
  for (const auto& span : spans) {
    const auto fast_report = db::query_period(span.first, span.last);
    const auto plain_report = baseline::period_report(baseline_db, span.first, span.last);
    // Titles are left out: the report folds empty titles into "untitled".
    auto without_titles = [](json j) {
      for (auto& p : j["programs"]) p.erase("titles");
      return j;
    };
    if (without_titles(db::to_json(fast_report)) != without_titles(db::to_json(plain_report))) {
      std::cerr << span.name << ": results differ from the plain statements\n";
      return 1;
    }
  }
  for (const auto& span : spans) {
    // What the page loads for a period: the report, the category sums of the
    // span before it (the comparison) and, for a day, its timeline.
    const bool day = span.first == span.last;
    const int length = day ? 1 : (span.name == std::string("period: month") ? 30 : 365);
    const std::string before_first = key(add_days(TODAY, -2 * length + 1));
    const std::string before_last = key(add_days(TODAY, -length));
    auto fast = [&] {
      app::dispatch(api, "get_period_report", json::array({span.first, span.last}));
      app::dispatch(api, "get_period_categories", json::array({before_first, before_last}));
      if (day) app::dispatch(api, "get_day_timeline", json::array({span.first}));
    };
    // "U" sorts after the "T" of every timestamp of the last day.
    auto plain = [&] {
      baseline::period_report(baseline_db, span.first, span.last);
      baseline::category_totals_range(baseline_db, before_first, before_last + "U");
      if (day) baseline::day_segments(baseline_db, span.first);
    };
    report(span.name, median_ms(repeat, fast), median_ms(plain_repeat, plain));
  }
  report("timeline of a day (" + std::to_string(db::query_day_segments(today_key).size()) + " segments)",
         median_ms(repeat, [&] { app::dispatch(api, "get_day_timeline", json::array({today_key})); }),
         median_ms(plain_repeat, [&] { baseline::day_segments(baseline_db, today_key); }));

  auto refresh = [&](std::int64_t threshold) {
    db::query_today(clock);
    db::query_today_raw(clock);
    db::query_last_n_days(7, clock);
    db::compute_streak(threshold, clock);
    db::get_week_comparison(clock);
    db::get_goals();
    db::query_today(clock);
    db::get_active_tasks();
    db::get_known_categories();
  };
  auto plain_refresh = [&](std::int64_t threshold) {
    base::query_today(TODAY);
    base::query_today_raw(TODAY);
    base::query_last_n_days(TODAY, 7);
    base::compute_streak(TODAY, threshold);
    base::get_week_comparison(TODAY);
    base::get_goals();
    base::query_today(TODAY);
    base::get_active_tasks();
    base::get_known_categories();
  };
  report("refresh (every day counts for the streak)", median_ms(repeat, [&] { refresh(1); }),
         median_ms(plain_repeat, [&] { plain_refresh(1); }));
  const double fast = median_ms(repeat, [&] { refresh(120); });
  const double plain = median_ms(plain_repeat, [&] { plain_refresh(120); });
  std::printf("refresh: %.2f ms, baseline %.2f ms, speedup %.1f\n", fast, plain, plain / fast);
  return 0;
}
