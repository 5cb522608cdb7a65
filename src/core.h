// The tracker: samples the foreground window, groups uninterrupted use of one
// program into a segment, classifies it and writes it to the database.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "common.h"
#include "platform.h"

namespace orvanta::core {

inline constexpr int POLL_INTERVAL_SECONDS = 5;

// "ناشناخته": the process name when the owning process cannot be read.
inline constexpr std::string_view UNKNOWN_PROCESS = platform::UNKNOWN_PROCESS;

// A thread-safe flag whose waiters wake as soon as it is set.
class Event {
 public:
  void set();
  void clear();
  bool is_set() const;
  // Waits until the flag is set or the time has passed; true when set.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool flag_ = false;
};

// Waits between samples; returns early when the stop flag is set.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds duration, const Event* stop_flag) = 0;
};
Sleeper& real_sleeper();

// The open segment saved every ~30 s so a crash loses at most that much.
std::filesystem::path CHECKPOINT_PATH();

// The foreground window via the platform sampler; failures are logged and
// give the empty pair.
platform::WindowSample get_active_window_info(platform::Sampler& sampler);

// Whether the last sampler failure was logged: a failure that repeats on
// every sample is logged once, and again only after a sample worked.
struct SampleFailureLog {
  bool failure_logged = false;
};
// As above, keeping the repeat state in `log` (the one-argument form keeps
// one state per thread).
platform::WindowSample get_active_window_info(platform::Sampler& sampler, SampleFailureLog& log);

// Runs until stop_flag is set (for ever without one). When it stops, the
// open segment is written. The sampler, clock and sleeper are seams.
void run_tracker(int poll_interval, Event* stop_flag, platform::Sampler& sampler,
                 const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());
// With the platform's sampler.
void run_tracker(int poll_interval = POLL_INTERVAL_SECONDS, Event* stop_flag = nullptr);

// The tracker's own entry (orvanta-tracker): runs with the default interval
// and no window until SIGINT/SIGTERM, then writes the open segment.
int tracker_main(int argc, char** argv);

}  // namespace orvanta::core
