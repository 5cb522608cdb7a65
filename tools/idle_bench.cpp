// Cost of the away detection per sample: the median time of one idle query
// beside the median time of one foreground-window sample (the baseline, in
// the same process and on the same display), and their ratio.
// Usage: orvanta-idle-bench [samples]   (needs an X display)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform.h"

namespace {

using namespace std::chrono;

double median_ms(int n, const std::function<void()>& work) {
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

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  auto sampler = orvanta::platform::make_sampler();
  auto idle = orvanta::platform::make_idle_source();
  if (!idle->available()) {
    std::fprintf(stderr, "orvanta-idle-bench: no idle source on this display\n");
    return 1;
  }
  // Warm up both connections.
  sampler->sample();
  idle->query();
  const double sample_ms = median_ms(n, [&] { sampler->sample(); });
  const double idle_ms = median_ms(n, [&] { idle->query(); });
  std::printf("samples: %d\n", n);
  std::printf("window sample median: %.4f ms\n", sample_ms);
  std::printf("idle query median:    %.4f ms (idle time and screen lock)\n", idle_ms);
  std::printf("idle / sample ratio:  %.3f\n", idle_ms / sample_ms);
  return 0;
}
