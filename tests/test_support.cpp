#include "test_support.h"

#include <cstdlib>
#include <random>

#include "paths.h"

namespace orvanta::testing {

namespace fs = std::filesystem;
using namespace std::chrono;

fs::path build_dir() {
  const char* d = std::getenv("ORVANTA_BUILD_DIR");
  // Absolute in the platform's own form: on Windows (under Wine) the Unix
  // path given by the build becomes Z:\... with the native separators.
  return d ? fs::absolute(fs::path(d)) : fs::current_path();
}

void TempDataDir::SetUp() {
  std::random_device rd;
  dir = fs::temp_directory_path() / ("orvanta-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  paths::use_base_dir(dir);
  paths::use_resource_dir(build_dir() / "resources");
}

void TempDataDir::TearDown() {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

static LocalDateTime shift(LocalDateTime t, microseconds d) {
  auto total = sys_days(t.date) + t.time_of_day + d;
  auto day = floor<days>(total);
  return LocalDateTime{year_month_day(day), duration_cast<microseconds>(total - day)};
}

void FakeClock::advance(microseconds d) {
  wall_ = shift(wall_, d);
  mono_ += d;
}

void FakeClock::jump_wall(microseconds d) { wall_ = shift(wall_, d); }

LocalDateTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int micros) {
  return LocalDateTime{year_month_day(year(y), month(m), day(d)),
                       hours(hh) + minutes(mm) + seconds(ss) + microseconds(micros)};
}

}  // namespace orvanta::testing
