// Times the dashboard's database reads on a large activity table, next to the
// plain statements the reports are defined by (prefix patterns that scan the
// whole table, a year of day totals for the streak, a distinct scan).
//
//   orvanta-bench [--rows N] [--dir FOLDER] [--fresh] [--repeat R]
//   orvanta-bench --classify          one sample against 200 title rules
//   orvanta-bench --reapply [--rows N] re-applying the rules to every row
//                                      while a tracker writes
//
// The database is built once in FOLDER (default: <temp>/orvanta-bench-N) and
// reused by later runs; its path is printed first so others can open it too.
// The plain statements run on baseline.db beside it, a copy with only the
// original schema's index.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "baseline_reports.h"
#include "classifier.h"
#include "common.h"
#include "core.h"
#include "corrections.h"
#include "db.h"
#include "app/bridge.h"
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
                     "DROP INDEX IF EXISTS idx_activities_category; "
                     "DROP INDEX IF EXISTS idx_activities_period; VACUUM",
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
auto get_week_comparison(year_month_day d) { return baseline::get_week_comparison(baseline_db, d, hours(18)); }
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
  std::cerr << "usage: orvanta-bench [--rows N] [--dir FOLDER] [--fresh] [--repeat R] [--classify | --reapply]\n";
  return 2;
}

fs::path folder_rules_path() { return paths::get_base_dir() / "categories.json"; }

// --- Classification -------------------------------------------------------------

// The most this process has held in memory, in MB (Linux; 0 elsewhere).
double peak_rss_mb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb / 1024;
}

// 1,000 catastrophic expressions against a 200,000-character title that
// none of them meets, classified as the tracker does (one sample's budget),
// against the 200 ordinary rules above (`ordinary_us`).
int bench_hostile_rules(double ordinary_us) {
  std::vector<title_rules::Rule> rules;
  for (int i = 0; i < 1000; ++i) rules.push_back({"^(a+)+$", true, "", "c" + std::to_string(i)});
  const classifier::Classifier hostile(json::object(), std::make_shared<title_rules::RuleSet>(rules));
  // Runs of 30 letters that the pattern tries every way of splitting before
  // the '!' ends them; the title is cut to its first 1,000 characters.
  std::string title;
  while (title.size() < 200000) title += std::string(30, 'a') + "!";
  const double before_mb = peak_rss_mb();
  std::vector<double> ms;
  std::size_t out_of_time = 0;
  for (int run = 0; run < 5; ++run) {
    title_rules::MatchBudget budget{{steady_clock::now() + core::SAMPLE_RULE_BUDGET, {}}, {}};
    const auto start = steady_clock::now();
    if (hostile.category("firefox", title, &budget) != DEFAULT_CATEGORY) return 1;
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    out_of_time = budget.out_of_time.size();
  }
  std::sort(ms.begin(), ms.end());
  std::printf("classify one sample, 1000 catastrophic rules, 200000-character title: %.2f ms "
              "(%zu rules out of time), ordinary 200 rules %.4f ms, ratio %.0f; peak memory %.1f MB "
              "(%.1f MB before)\n",
              ms[ms.size() / 2], out_of_time, ordinary_us / 1000.0, ms[ms.size() / 2] * 1000.0 / ordinary_us,
              peak_rss_mb(), before_mb);
  return 0;
}

// 200 title rules that a browser title does not meet (the slowest case: every
// rule is tried), half plain text, half regular expressions, against the same
// classification with no title rules.
int bench_classify() {
  json program_rules = json::object();
  for (const auto& p : programs()) program_rules[p.process] = p.category;
  std::vector<title_rules::Rule> rules;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      rules.push_back({"project-" + n + " board", false, "", "c" + n});
    } else {
      rules.push_back({"(ticket|issue)-" + n + "-[0-9]+\\b", true, i % 4 == 1 ? "firefox" : "", "c" + n});
    }
  }
  const classifier::Classifier with_rules(program_rules, std::make_shared<title_rules::RuleSet>(rules));
  const classifier::Classifier without(program_rules, nullptr);
  const std::string title =
      "\u0627\u062e\u0628\u0627\u0631 \u0631\u0648\u0632 \u2014 Daily news | Mozilla Firefox";
  constexpr int CALLS = 2000;
  std::size_t sink = 0;
  // Wall time, and the processor time of this process (which other programs
  // on a busy machine do not inflate); the median of 11 runs each.
  auto per_call_us = [&](const classifier::Classifier& c, bool cpu) {
    std::vector<double> us;
    for (int run = 0; run < 11; ++run) {
      const auto wall = steady_clock::now();
      const std::clock_t processor = std::clock();
      for (int i = 0; i < CALLS; ++i) sink += c.category("firefox", title).size();
      us.push_back(cpu ? 1e6 * double(std::clock() - processor) / CLOCKS_PER_SEC / CALLS
                       : duration<double, std::micro>(steady_clock::now() - wall).count() / CALLS);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
  };
  for (const bool cpu : {false, true}) {
    const double with_us = per_call_us(with_rules, cpu);
    const double without_us = per_call_us(without, cpu);
    std::printf("classify one sample, 200 title rules (%s): %.2f us (%.4f ms), program rules only %.2f us, "
                "ratio %.1f\n",
                cpu ? "processor time" : "wall time", with_us, with_us / 1000.0, without_us, with_us / without_us);
  }
  return sink == 0 || bench_hostile_rules(per_call_us(with_rules, false)) != 0 ? 1 : 0;
}

// --- Re-applying the rules to the past ----------------------------------------------

// A tracker's write every 100 ms (ten times the usual pace, for more samples);
// the longest any one of them took.
class TrackerWrites {
 public:
  TrackerWrites()
      : thread_([this] {
          int n = 0;
          while (!stop_) {
            const auto start = steady_clock::now();
            try {
              db::insert_activity("bench-tracker", "t", "c", "2100-01-01T00:00:" + std::to_string(n++ % 60), 1);
            } catch (const std::exception&) {
              ++failed_;  // gave up after the five-second busy wait
            }
            worst_ = std::max(worst_.load(), duration<double, std::milli>(steady_clock::now() - start).count());
            ++writes_;
            std::this_thread::sleep_for(milliseconds(100));
          }
        }) {}
  ~TrackerWrites() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double worst_ms() const { return worst_; }
  int writes() const { return writes_; }
  int failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> worst_{0};
  std::atomic<int> writes_{0};
  std::atomic<int> failed_{0};
  std::thread thread_;
};

void remove_tracker_rows() {
  sqlite3* conn = nullptr;
  sqlite3_open(db::DB_PATH().c_str(), &conn);
  sqlite3_exec(conn, "DELETE FROM activities WHERE process_name = 'bench-tracker'", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
}

// The size of the database's write-ahead log now, in MB.
double wal_mb() {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(db::DB_PATH()) += "-wal", ec);
  return ec ? 0.0 : double(size) / (1 << 20);
}

// Deleting ten years and undoing it while a tracker writes, against the same
// deletion as one plain transaction (rolled back).
int bench_delete() {
  const auto ten_years = corrections::period_of(json(date_key(add_days(TODAY, -3650))), json(date_key(TODAY)));
  struct Run {
    double seconds, worst_ms;
    int writes, failed;
  };
  auto timed = [](const std::function<void()>& work) {
    TrackerWrites tracker;
    const auto start = steady_clock::now();
    work();
    const double s = duration<double>(steady_clock::now() - start).count();
    tracker.finish();
    return Run{s, tracker.worst_ms(), tracker.writes(), tracker.failed()};
  };
  corrections::Change removed;
  const Run deletion = timed([&] { removed = corrections::delete_period(ten_years); });
  const double wal_after_delete = wal_mb();
  const Run undo = timed([] { corrections::undo_deletion(); });
  const double wal_after_undo = wal_mb();
  const Run plain = timed([&] {
    sqlite3* conn = nullptr;
    sqlite3_open(db::DB_PATH().c_str(), &conn);
    sqlite3_exec(conn, "PRAGMA busy_timeout = 5000", nullptr, nullptr, nullptr);
    const std::string sql =
        "BEGIN IMMEDIATE; CREATE TEMP TABLE kept AS SELECT * FROM activities WHERE started_at >= '" + ten_years.from +
        "' AND started_at < '" + ten_years.until + "'; DELETE FROM activities WHERE started_at >= '" +
        ten_years.from + "' AND started_at < '" + ten_years.until + "'; ROLLBACK";
    sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(conn);
  });
  remove_tracker_rows();
  auto line = [](const char* what, const Run& r) {
    std::printf("%s: %.2f s; tracker wrote %d times (%d failed), longest wait %.1f ms\n", what, r.seconds, r.writes,
                r.failed, r.worst_ms);
  };
  std::printf("delete ten years: %lld segments\n", static_cast<long long>(removed.segments));
  line("deletion in short transactions", deletion);
  line("its undo", undo);
  line("baseline (one plain transaction, rolled back)", plain);
  std::printf("write-ahead log after the deletion %.1f MB, after the undo %.1f MB\n", wal_after_delete, wal_after_undo);
  std::printf("ratio of the tracker's longest wait against the baseline: deletion %.3f, undo %.3f\n",
              deletion.worst_ms / plain.worst_ms, undo.worst_ms / plain.worst_ms);
  return deletion.failed == 0 && undo.failed == 0 ? 0 : 1;
}

int bench_reapply() {
  const int deleted = bench_delete();
  // Every row (longer than the dashboard's ten-year periods).
  const corrections::Period everything{"1900-01-01", "2099-12-31~"};
  // A title rule that moves every Firefox segment, and a program rule that
  // moves every Telegram one: about a quarter of all rows change.
  title_rules::save_rules(json::parse(R"([{"pattern": "mozilla", "program": "firefox", "category": "web-work"}])"));
  json program_rules = json::object();
  for (const auto& p : programs()) program_rules[p.process] = p.category;
  program_rules["telegram-desktop"] = "chat";
  write_file_atomic(folder_rules_path(), program_rules.dump(4));
  const auto rules = classifier::Classifier::current();

  auto start = steady_clock::now();
  const auto preview = corrections::preview(everything, corrections::reapply_rules(rules));
  const double preview_s = duration<double>(steady_clock::now() - start).count();
  std::printf("re-apply preview: %lld segments, %lld s would change, in %.2f s\n",
              static_cast<long long>(preview.segments), static_cast<long long>(preview.seconds), preview_s);
  std::fflush(stdout);

  corrections::Change applied;
  double apply_s = 0;
  double apply_worst = 0;
  double apply_cpu_s = 0;
  int apply_writes = 0;
  {
    TrackerWrites tracker;
    start = steady_clock::now();
    const std::clock_t processor = std::clock();
    applied = corrections::apply(everything, corrections::reapply_rules(rules));
    apply_s = duration<double>(steady_clock::now() - start).count();
    apply_cpu_s = double(std::clock() - processor) / CLOCKS_PER_SEC;
    tracker.finish();
    apply_worst = tracker.worst_ms();
    apply_writes = tracker.writes();
    std::printf("re-apply: %lld segments changed in %.2f s (processor time %.2f s); tracker wrote %d times (%d failed), "
                "longest wait %.1f ms\n",
                static_cast<long long>(applied.segments), apply_s, apply_cpu_s, apply_writes, tracker.failed(),
                apply_worst);
    std::fflush(stdout);
  }
  double undo_s = 0;
  (void)apply_writes;
  {
    TrackerWrites tracker;
    start = steady_clock::now();
    corrections::undo_category_change();
    undo_s = duration<double>(steady_clock::now() - start).count();
    tracker.finish();
    std::printf("undo of the re-apply: %.2f s; tracker wrote %d times (%d failed), longest wait %.1f ms\n", undo_s,
                tracker.writes(), tracker.failed(), tracker.worst_ms());
    std::fflush(stdout);
  }
  // The baseline: the same change as one plain statement per rule in one
  // transaction, with the same tracker writing.
  double plain_s = 0;
  double plain_cpu_s = 0;
  double plain_worst = 0;
  {
    TrackerWrites tracker;
    std::this_thread::sleep_for(milliseconds(150));
    start = steady_clock::now();
    const std::clock_t processor = std::clock();
    sqlite3* conn = nullptr;
    sqlite3_open(db::DB_PATH().c_str(), &conn);
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_exec(conn,
                 "BEGIN IMMEDIATE; "
                 "UPDATE activities SET category = 'web-work' WHERE process_name = 'firefox' AND "
                 "lower(window_title) LIKE '%mozilla%'; "
                 "UPDATE activities SET category = 'chat' WHERE process_name = 'telegram-desktop'; "
                 "COMMIT",
                 nullptr, nullptr, nullptr);
    plain_s = duration<double>(steady_clock::now() - start).count();
    plain_cpu_s = double(std::clock() - processor) / CLOCKS_PER_SEC;
    std::this_thread::sleep_for(milliseconds(150));
    tracker.finish();
    plain_worst = tracker.worst_ms();
    std::printf("baseline (one plain UPDATE transaction): %.2f s (processor time %.2f s), tracker wrote %d times (%d failed), "
                "longest wait %.1f ms\n", plain_s, plain_cpu_s, tracker.writes(), tracker.failed(), plain_worst);
    std::fflush(stdout);
    // Back as it was.
    for (const auto& p : programs()) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(conn, "UPDATE activities SET category = ? WHERE process_name = ?", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, p.category.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, p.process, -1, SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_finalize(st);
    }
    sqlite3_close(conn);
  }
  remove_tracker_rows();
  fs::remove(title_rules::TITLE_RULES_PATH());
  fs::remove(folder_rules_path());

  std::printf("ratios against the baseline: time %.2f, tracker's longest wait %.3f\n", apply_s / plain_s,
              apply_worst / plain_worst);
  return applied.segments == preview.segments && deleted == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = 1'500'000;
  int repeat = 11;
  bool fresh = false;
  bool classify = false;
  bool reapply = false;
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
    } else if (arg == "--classify") {
      classify = true;
    } else if (arg == "--reapply") {
      reapply = true;
    } else {
      return usage();
    }
  }
  if (rows < 1) return usage();
  if (classify) return bench_classify();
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
  if (reapply) return bench_reapply();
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
    const double plain_ms = median_ms(plain_repeat, plain);
    // The days of a period are kept once read: the first load reads them
    // all, later loads only the days that changed.
    report(std::string(span.name) + ", first load", median_ms(repeat, [&] {
             db::note_activities_changed();
             fast();
           }),
           plain_ms);
    report(std::string(span.name) + ", again", median_ms(repeat, fast), plain_ms);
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
