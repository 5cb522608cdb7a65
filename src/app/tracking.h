// Whether the desktop program tracks: the one tracker thread, its stop flag
// and the timed pause that starts it again by itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core.h"

namespace orvanta::app {

// Logged when a tracker thread ends because its loop failed to start.
inline constexpr std::string_view TRACKER_FAILED = "خطای غیرمنتظره هنگام اجرای برنامه";

// Set means not tracking. Starts set.
core::Event& tracker_stop_flag();
bool is_tracking();
// Clears the flag and starts a tracker thread with the settings' interval;
// an earlier loop that has not yet noticed a stop is waited for first, so two
// loops never run at once.
void start_tracker_thread();
// Sets the flag; the loop writes its open segment and returns.
void stop_tracker();
// stop_tracker, then waits for the loop to finish writing.
void stop_tracker_and_wait();
// Stops tracking and starts it again by itself after `duration`; a start or
// another pause before then cancels the pending one.
void pause_tracker(std::chrono::seconds duration);
// Ends a pending timed pause without starting tracking.
void cancel_pause();
// Seconds until a pause ends by itself; 0 when no timed pause is pending.
std::int64_t pause_seconds_left();

// How often every later start of the loop saves the open segment (the
// desktop program's --checkpoint-interval).
void set_checkpoint_interval(std::chrono::seconds every);

// Who hears of every pass of every later start of the loop (the alerts).
void set_pass_observer(core::PassObserver observer);

}  // namespace orvanta::app
