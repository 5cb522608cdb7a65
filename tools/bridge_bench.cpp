// orvanta-bridge-bench: timings of the bridge for the performance notes.
//   orvanta-bridge-bench dispatch [CALLS]   cost of one dispatched call (JSON
//                                           text in, JSON text out) against
//                                           the same work called directly
//   orvanta-bridge-bench export FOLDER OUT  streams FOLDER/orvanta.db to OUT
//   orvanta-bridge-bench idle FOLDER        opens the same database and stops,
//                                           the resident-memory baseline
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/bridge.h"
#include "db.h"
#include "app/csv_export.h"
#include "app/tracking.h"
#include "paths.h"

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

int time_dispatch(long calls) {
  app::Api api(nullptr, nullptr);
  const std::string request = "[]";
  std::size_t sink = 0;
  auto start = Clock::now();
  for (long i = 0; i < calls; ++i) {
    const json args = json::parse(request);
    sink += app::dispatch(api, "is_tracking", args).dump().size();
  }
  const double dispatched = micros_since(start) / static_cast<double>(calls);
  start = Clock::now();
  for (long i = 0; i < calls; ++i) sink += app::is_tracking() ? 1 : 2;
  const double direct = micros_since(start) / static_cast<double>(calls);
  std::printf("dispatch is_tracking: %.3f us per call (direct call %.3f us), overhead %.3f us [%zu]\n",
              dispatched, direct, dispatched - direct, sink % 10);
  return 0;
}

int time_export(const char* folder, const char* out) {
  paths::use_base_dir(folder);
  const auto start = Clock::now();
  app::write_csv_export(out);
  std::printf("export of %s: %.3f s\n", db::DB_PATH().string().c_str(), micros_since(start) / 1e6);
  return 0;
}

int idle(const char* folder) {
  paths::use_base_dir(folder);
  std::size_t first = 0;
  // Read one row, as the export's first step does, so the baseline holds the
  // same libraries and connection set-up.
  try {
    db::for_each_activity_newest_first([&](const db::ActivityRow& r) {
      first = r.process_name.size();
      throw 0;
    });
  } catch (int) {
  }
  std::printf("idle: first row read (%zu)\n", first);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "dispatch") return time_dispatch(argc > 2 ? std::atol(argv[2]) : 1000000);
  if (mode == "export" && argc == 4) return time_export(argv[2], argv[3]);
  if (mode == "idle" && argc == 3) return idle(argv[2]);
  std::fprintf(stderr, "usage: orvanta-bridge-bench dispatch [CALLS] | export FOLDER OUT | idle FOLDER\n");
  return 2;
}
