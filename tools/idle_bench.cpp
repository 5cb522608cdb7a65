// Cost of the away detection per sample: the median time of one idle query
// beside the median time of one foreground-window sample (the baseline, in
// the same process and on the same display), and their ratio.
// Usage: orvanta-idle-bench [samples]   (needs an X display or a wlroots compositor)
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "median_time.h"
#include "platform.h"

using orvanta::tools::median_ms;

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
