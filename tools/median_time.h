// The median wall time of a piece of work, for the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace orvanta::tools {

// Runs `work` n times (n >= 1) and gives the median time of one run in ms.
inline double median_ms(int n, const std::function<void()>& work) {
  using namespace std::chrono;
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto start = steady_clock::now();
    work();
    times.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::nth_element(times.begin(), times.begin() + n / 2, times.end());
  return times[static_cast<std::size_t>(n / 2)];
}

}  // namespace orvanta::tools
