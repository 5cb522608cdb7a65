// Cost of the alert decisions per tracker pass: a whole day of passes (one
// every 5 s) with every kind of alert on and twenty goals, against the same
// day with every kind off, beside the baseline of one sample's program rule
// lookup (a cost every pass already has), in the same process.
// Usage: orvanta-alerts-bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "alerts.h"
#include "classifier.h"
#include "median_time.h"

namespace {

using namespace orvanta;
using namespace std::chrono;

constexpr int PASSES = 24 * 60 * 60 / 5;

// What is stored, in memory: the benchmark measures the decisions alone.
class Memory final : public alerts::Source {
 public:
  std::map<std::string, std::int64_t> day_totals(year_month_day) override { return {}; }
  std::vector<alerts::Goal> goals() override {
    std::vector<alerts::Goal> goals;
    for (int i = 0; i < 20; ++i) goals.push_back({"category " + std::to_string(i % 10) + (i < 10 ? "" : " b"), 30 + i * 5});
    return goals;
  }
  std::uint64_t generation() override { return 0; }
  std::set<std::string> said(year_month_day) override { return {}; }
  void keep_said(year_month_day, const std::set<std::string>&) override {}
};

// The day's passes: the program in front changes every ten minutes, the
// user is away for a minute now and then, and a row is written at each change.
std::vector<alerts::Moment> a_day() {
  std::vector<alerts::Moment> day;
  day.reserve(PASSES);
  const year_month_day date = 2026y / December / 17;
  std::string open;
  std::int64_t open_seconds = 0;
  for (int i = 0; i < PASSES; ++i) {
    alerts::Moment m;
    m.wall = {date, duration_cast<microseconds>(seconds(i * 5))};
    m.mono = steady_clock::time_point(seconds(1000 + i * 5));
    m.continued = i > 0;
    m.present = i % 700 >= 12;
    const std::string category = "category " + std::to_string(i / 120 % 10);
    if (category != open) {
      if (!open.empty()) m.written.push_back({date, open, open_seconds});
      open = category;
      open_seconds = 0;
    }
    if (m.present) open_seconds += 5;
    m.category = open;
    m.open_seconds = open_seconds;
    day.push_back(std::move(m));
  }
  return day;
}

// The median time of one pass (µs) over `rounds` days.
double per_pass_us(const std::vector<alerts::Moment>& day, const alerts::Options& options, int rounds,
                   std::size_t& said) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    Memory memory;
    alerts::Engine engine(memory);
    said = 0;
    const auto start = steady_clock::now();
    for (const auto& m : day) said += engine.observe(m, options).notices.size();
    times.push_back(duration<double, std::micro>(steady_clock::now() - start).count() / day.size());
  }
  std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
  return times[static_cast<std::size_t>(rounds / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::vector<alerts::Moment> day = a_day();
  alerts::Options on;
  on.limit_reached = on.limit_near = on.goal_met = on.break_reminder = true;
  on.summary_at = minutes(18 * 60);
  on.quiet_from = minutes(22 * 60);
  on.quiet_to = minutes(7 * 60);
  for (int i = 0; i < 10; i += 2) on.limit_categories.insert("category " + std::to_string(i));
  std::size_t said_on = 0, said_off = 0;
  const double on_us = per_pass_us(day, on, rounds, said_on);
  const double off_us = per_pass_us(day, alerts::Options{}, rounds, said_off);

  // The baseline: one program rule lookup, as every pass makes for its sample.
  json rules = json::object();
  for (int i = 0; i < 120; ++i) rules["program-" + std::to_string(i)] = "category " + std::to_string(i % 10);
  const classifier::Classifier classify(rules, nullptr);
  int k = 0;
  const double lookup_us = 1000 * tools::median_ms(20001, [&] {
    volatile std::size_t n = classify.category("program-" + std::to_string(k++ % 150), "a window title").size();
    (void)n;
  });

  std::printf("passes per day: %d, goals: 20, notices said: %zu (all kinds on), %zu (all off)\n", PASSES, said_on,
              said_off);
  std::printf("every kind on:  %.3f us per pass (target: under 100 us)\n", on_us);
  std::printf("every kind off: %.3f us per pass\n", off_us);
  std::printf("baseline, one program rule lookup: %.3f us\n", lookup_us);
  std::printf("ratios against the baseline: on %.2f, off %.2f\n", on_us / lookup_us, off_us / lookup_us);
  return 0;
}
