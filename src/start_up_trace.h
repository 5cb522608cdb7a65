// The start-up trace: when asked for (`orvanta --trace-start-up`), the
// program prints the moment it reaches each step of its start — display
// open, window shown, page requested, first bridge call, first report
// answered — so a benchmark can show where the time to first data goes.
#pragma once

#include <cstdio>
#include <string_view>

namespace orvanta::start_up_trace {

// Prints "start-up STEP MILLISECONDS" (milliseconds since the epoch) to
// `out` the first time each step is marked from here on.
void enable(std::FILE* out);
// Marks a step; does nothing unless the trace is enabled, or after the step's
// first mark. Safe from any thread.
void mark(std::string_view step);
// Marks a step reached at `epoch_ms` (milliseconds since the epoch) by
// another process: the page's own moments, sent with its word that its first
// data is drawn.
void mark_at(std::string_view step, long long epoch_ms);

}  // namespace orvanta::start_up_trace
