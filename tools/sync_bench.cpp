// Sharing between two computers, measured: a year of one computer's history
// (150,000 segments by default) written as change files, then taken by the
// other while a stand-in tracker writes a row every 100 ms there; a year's
// and a day's report over two computers against the same reports over one
// computer holding as many rows; and the bytes a day of ordinary use puts
// into the sync folder. Baselines run in the same process: checking the
// change files without taking them, and the one-computer reports.
// Usage: orvanta-sync-bench [SEGMENTS] [FOLDER]
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "change_files.h"
#include "common.h"
#include "db.h"
#include "device_sync.h"
#include "paths.h"
#include "sync_store.h"

namespace {

using namespace orvanta;
using namespace std::chrono;
namespace fs = std::filesystem;

const std::string KEY(sync::KEY_BYTES, 'k');

// Fills the data folder's database with `count` segments over a year from
// 2025-03-01, about 410 a day from 08:00, in one transaction.
void fill(const fs::path& data, long count, unsigned seed) {
  paths::use_base_dir(data);
  db::init_db();
  sqlite3* conn = nullptr;
  sqlite3_open(path_text(db::DB_PATH()).c_str(), &conn);
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds) "
                     "VALUES (?, ?, ?, ?, ?)",
                     -1, &insert, nullptr);
  std::mt19937 rng(seed);
  const char* apps[] = {"code", "firefox", "org.gnome.Terminal", "telegram-desktop", "libreoffice", "evince"};
  const char* categories[] = {"برنامه\u200cنویسی", "مرورگر", "ارتباط", "نوشتن", "مطالعه"};
  const long per_day = std::max(1L, count / 365);
  const sys_days first = sys_days(2025y / March / 1);
  for (long i = 0; i < count; ++i) {
    const long day = i / per_day, within = i % per_day;
    const auto at = first + days(day) + hours(8) + seconds(within * 70);
    const year_month_day ymd(floor<days>(at));
    const std::string start = timestamp_text({ymd, at - floor<days>(at)});
    const std::string title = "سند " + std::to_string(rng() % 5000) + " - ویرایشگر";
    const int app = static_cast<int>(rng() % 6);
    sqlite3_bind_text(insert, 1, apps[app], -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, categories[app % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, start.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 5, 20 + static_cast<long>(rng() % 50));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
}

double seconds_since(steady_clock::time_point t0) { return duration<double>(steady_clock::now() - t0).count(); }

// The median time of a report, each run after the kept days were dropped.
double report_ms(const fs::path& data, db::Devices devices, const std::string& first, const std::string& last) {
  paths::use_base_dir(data);
  db::ShownDevices shown(devices);
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    db::note_activities_changed();
    const auto t0 = steady_clock::now();
    (void)db::query_period(first, last);
    runs.push_back(seconds_since(t0) * 1000);
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::max(365L, std::atol(argv[1])) : 150000;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "orvanta-sync-bench";
  fs::remove_all(folder);
  for (const char* name : {"a", "b", "one", "shared", "day/a", "day/shared"}) fs::create_directories(folder / name);
  const sync::Identity a{std::string(32, 'a'), "A", KEY}, b{std::string(32, 'b'), "B", KEY};

  // A's year, written out.
  fill(folder / "a", count, 1);
  auto t0 = steady_clock::now();
  sync::store::start_outbox();
  const std::int64_t files = sync::Syncer(a, folder / "shared", true).write_own();
  const double write_s = seconds_since(t0);
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(folder / "shared" / "devices" / a.id)) bytes += e.file_size();
  std::printf("A writes %ld segments: %lld files, %.1f MB, %.2f s\n", count, static_cast<long long>(files),
              static_cast<double>(bytes) / 1e6, write_s);

  // The baseline: reading and checking every file, taking nothing.
  t0 = steady_clock::now();
  for (std::int64_t seq = 1; seq <= files; ++seq)
    (void)sync::decode_changes(read_file(folder / "shared" / "devices" / a.id / sync::change_file_name(seq)), KEY,
                               a.id, seq);
  const double check_s = seconds_since(t0);

  // B has a year of its own and takes A's beside its tracker.
  fill(folder / "b", count, 2);
  std::atomic<bool> done{false};
  std::atomic<double> longest{0};
  std::thread tracker([&] {
    paths::use_base_dir(folder / "b");
    for (int i = 0; !done; ++i) {
      const auto w0 = steady_clock::now();
      db::insert_activity("tracker", "live", "c", "2026-12-17T10:00:" + std::to_string(10 + i % 40), 1);
      longest = std::max(longest.load(), duration<double, std::milli>(steady_clock::now() - w0).count());
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  paths::use_base_dir(folder / "b");
  t0 = steady_clock::now();
  const sync::ReadResult read = sync::Syncer(b, folder / "shared", true).read_peers();
  const double read_s = seconds_since(t0);
  done = true;
  tracker.join();
  std::printf("B takes %lld files (%lld segments): %.2f s (target: under 10 s); checking them only (baseline): "
              "%.2f s; ratio %.1f\n",
              static_cast<long long>(read.files), static_cast<long long>(read.changes), read_s, check_s,
              read_s / check_s);
  std::printf("B's tracker's longest wait for a write meanwhile: %.1f ms (target: under 100 ms)\n", longest.load());

  // Reports: two computers of `count` rows each against one computer of 2 × count.
  fill(folder / "one", 2 * count, 3);
  const db::Devices all{db::Devices::Kind::all, ""};
  for (const auto& [what, first, last] : {std::tuple<const char*, std::string, std::string>{"a year", "2025-03-01", "2026-02-28"},
                                          {"a month", "2025-06-01", "2025-06-30"},
                                          {"a day", "2025-06-15", "2025-06-15"}}) {
    const double one = report_ms(folder / "one", {}, first, last);
    const double two = report_ms(folder / "b", all, first, last);
    std::printf("%s's report: two computers %.1f ms, one computer of as many rows (baseline) %.1f ms; ratio %.2f "
                "(target: under 1.5)\n",
                what, two, one, two / one);
  }

  // A day of ordinary use: the day's segments as the tracker writes them,
  // shared every ten minutes of an eight-hour day.
  paths::use_base_dir(folder / "day" / "a");
  db::init_db();
  sync::store::start_outbox();
  sync::Syncer day_writer(a, folder / "day" / "shared", true);
  const long per_day = std::max(1L, count / 365);
  for (long i = 0; i < per_day; ++i) {
    db::insert_activity("code", "سند " + std::to_string(i) + " - ویرایشگر", "برنامه\u200cنویسی",
                        "2026-12-17T08:" + std::to_string(10 + i % 50) + ":00", 70);
    if ((i + 1) % std::max(1L, per_day / 48) == 0) day_writer.write_own();
  }
  day_writer.write_own();
  std::uintmax_t day_bytes = 0;
  long day_files = 0;
  for (const auto& e : fs::directory_iterator(folder / "day" / "shared" / "devices" / a.id)) {
    day_bytes += e.file_size();
    ++day_files;
  }
  std::printf("a day of ordinary use (%ld segments, shared every 10 minutes): %ld files, %.1f KB in the folder\n",
              per_day, day_files, static_cast<double>(day_bytes) / 1e3);
  if (!std::getenv("ORVANTA_BENCH_KEEP")) fs::remove_all(folder);
  return 0;
}
