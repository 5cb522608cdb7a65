// A year of ActivityWatch history imported: 500,000 window events (and the
// AFK events of the same host) written to a file, then imported into an
// empty data folder while a stand-in tracker writes a row every 100 ms.
// Prints the import's time against the baseline of only parsing the same
// file (nlohmann's SAX parser, doing nothing with it) in the same process,
// the process's peak memory, and the tracker's longest wait for a write.
// Usage: orvanta-import-bench [EVENTS] [FOLDER]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "app/history_import.h"
#include "common.h"
#include "db.h"
#include "paths.h"

namespace {

using namespace orvanta;
using namespace std::chrono;
namespace fs = std::filesystem;

// Writes the export event by event, never holding it: window events of 5 to
// 60 s through the day, a not-afk span per hour of work and an afk one after.
void write_export(const fs::path& file, long events) {
  std::ofstream out(file, std::ios::binary);
  std::mt19937 rng(7);
  const char* apps[] = {"code", "firefox", "org.gnome.Terminal", "telegram-desktop", "libreoffice", "unknown"};
  const long per_day = std::max(1L, events / 365);
  const sys_days first = sys_days(2025y / March / 1);
  out << R"({"buckets": {"aw-watcher-window_host": {"id": "aw-watcher-window_host", "type": "currentwindow", )"
      << R"("hostname": "host", "events": [)";
  char stamp[64];
  auto iso = [&](sys_seconds t) {
    const auto day = floor<days>(t);
    const year_month_day ymd(day);
    const hh_mm_ss hms(t - day);
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02ld:%02ld:%02ld.000000+00:00", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return stamp;
  };
  for (long i = 0; i < events; ++i) {
    const long day = i / per_day, within = i % per_day;
    const sys_seconds at = first + days(day) + hours(5) + seconds(within * 30);
    if (i > 0) out << ',';
    out << R"({"timestamp": ")" << iso(at) << R"(", "duration": )" << 5 + rng() % 56 << R"(, "data": {"app": ")"
        << apps[rng() % 6] << R"(", "title": "document )" << rng() % 5000 << R"( - editor"}})";
  }
  out << R"(]}, "aw-watcher-afk_host": {"id": "aw-watcher-afk_host", "type": "afkstatus", "hostname": "host", )"
      << R"("events": [)";
  const long days_count = (events + per_day - 1) / per_day;
  for (long d = 0; d < days_count; ++d) {
    for (int h = 0; h < 12; ++h) {
      const sys_seconds at = first + days(d) + hours(5 + h);
      if (d > 0 || h > 0) out << ',';
      out << R"({"timestamp": ")" << iso(at) << R"(", "duration": 3300, "data": {"status": "not-afk"}},)";
      out << R"({"timestamp": ")" << iso(at + seconds(3300)) << R"(", "duration": 300, "data": {"status": "afk"}})";
    }
  }
  out << "]}}}";
}

double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

struct Nothing : nlohmann::json_sax<json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  const long events = argc > 1 ? std::max(1L, std::atol(argv[1])) : 500000;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "orvanta-import-bench";
  fs::remove_all(folder);
  fs::create_directories(folder / "data");
  const fs::path file = folder / "aw-export.json";
  write_export(file, events);
  std::printf("file: %s, %.1f MB, %ld window events\n", path_text(file).c_str(),
              static_cast<double>(fs::file_size(file)) / 1e6, events);
  const double before_mb = peak_mb();

  // The baseline: reading the same file through the parser alone.
  auto start = steady_clock::now();
  {
    std::ifstream in(file, std::ios::binary);
    Nothing nothing;
    json::sax_parse(in, &nothing);
  }
  const double parse_s = duration<double>(steady_clock::now() - start).count();

  paths::use_base_dir(folder / "data");
  db::init_db();
  std::atomic<bool> done{false};
  std::atomic<double> longest{0};
  std::thread tracker([&] {
    for (int i = 0; !done; ++i) {
      const auto t0 = steady_clock::now();
      db::insert_activity("tracker", "live", "c", "2026-12-17T10:00:" + std::to_string(10 + i % 40), 1);
      longest = std::max(longest.load(), duration<double, std::milli>(steady_clock::now() - t0).count());
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  start = steady_clock::now();
  const app::ImportSummary s = app::import_history(file, {});
  const double import_s = duration<double>(steady_clock::now() - start).count();
  done = true;
  tracker.join();
  std::printf("imported %lld segments, %.0f hours, %lld days (away %.0f hours left out)\n",
              static_cast<long long>(s.segments), s.seconds / 3600.0, static_cast<long long>(s.days),
              s.away_seconds / 3600.0);
  std::printf("parse only (baseline): %.2f s; import: %.2f s (target: under 30 s); ratio %.1f\n", parse_s, import_s,
              import_s / parse_s);
  std::printf("peak memory: %.1f MB (%.1f MB before reading; target: under 100 MB)\n", peak_mb(), before_mb);
  std::printf("the tracker's longest wait for a write meanwhile: %.1f ms (target: under 100 ms)\n", longest.load());
  return 0;
}
