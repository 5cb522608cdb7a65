// The tracker: samples the foreground window, groups uninterrupted use of one
// program into a segment, classifies it and writes it to the database.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "alerts.h"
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

// The dashboard page's title ("اوروانتا"), which an app-mode browser window
// showing it takes as its own.
inline constexpr std::string_view DASHBOARD_TITLE = "\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627";

// Whether the sample is Orvanta's own window: a window of the program itself
// (orvanta, orvanta.exe) or the dashboard in the Edge or Chrome app window
// that orvanta.exe opens, whose title is the page's title alone (their
// ordinary windows add the browser's name). Its time is not recorded.
bool is_own_window(const platform::WindowSample& sample);

// "رسانه": the shipped media category, whose segments input silence never ends.
inline constexpr std::string_view MEDIA_CATEGORY = "\u0631\u0633\u0627\u0646\u0647";

// What decides away time: input silent this long ends the open segment at the
// last input, unless the segment's category is exempt (a film, a call).
// How often the open segment is saved bounds what a crash can lose.
// And the time between two samples.
struct TrackerOptions {
  std::chrono::seconds idle_threshold{std::chrono::minutes(5)};
  std::vector<std::string> idle_exempt_categories{std::string(MEDIA_CATEGORY)};
  std::chrono::seconds checkpoint_every{30};
  std::chrono::seconds poll_interval{POLL_INTERVAL_SECONDS};
  // The alerts the user turned on (all off: the observer decides nothing).
  alerts::Options alerts;
};
// The options a settings record gives (the defaults for what it lacks); the
// one reader of them for every program that tracks.
TrackerOptions tracker_options(const json& settings);
// Where a running tracker reads its options, before every sample: a setting
// changed on the dashboard applies from the next sample.
using OptionsSource = std::function<TrackerOptions()>;

// Told what each pass saw, on the tracker's thread, with the options in force;
// it must be quick (it runs between samples) and what it throws is logged.
using PassObserver = std::function<void(const alerts::Moment&, const TrackerOptions&)>;

// Thrown when another tracker (this program or another) already records into
// the data folder; what() is one line naming the folder.
struct TrackerBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the running loop knows about the quality of its record, for the
// dashboard. Readable from any thread.
struct TrackerHealth {
  bool running = false;
  bool idle_source_available = true;  // meaningful while running
  bool busy = false;                  // the last start found another tracker
  // What the sampler of the last run sees of the desktop (kept after it ends).
  platform::WindowView window_view = platform::WindowView::all;
  // Title rules (their patterns) whose search ran out of the sample's time
  // in SLOW_RULE_SAMPLES samples in a row: they count as not matching.
  std::vector<std::string> slow_title_rules;
};
TrackerHealth tracker_health();

// The time of one sample for all regular-expression title rules together.
inline constexpr std::chrono::milliseconds SAMPLE_RULE_BUDGET{20};
// After this many samples in a row out of time, a rule is named as slow.
inline constexpr int SLOW_RULE_SAMPLES = 3;

// The lock file that keeps a second tracker out of the data folder.
std::filesystem::path TRACKER_LOCK_PATH();

// Runs until stop_flag is set (for ever without one). When it stops, the
// open segment is written. The sampler, idle source, clock and sleeper are
// seams; `observer`, when given, hears of every pass. Throws TrackerBusy
// (before touching any data) when another tracker holds the folder, and
// std::exception when the database cannot be prepared.
void run_tracker(Event* stop_flag, platform::Sampler& sampler, platform::IdleSource& idle, const Clock& clock,
                 Sleeper& sleeper, const OptionsSource& options, const PassObserver& observer = {});
// The same with options that never change, sampling every poll_interval seconds.
void run_tracker(int poll_interval, Event* stop_flag, platform::Sampler& sampler,
                 platform::IdleSource& idle, const Clock& clock, Sleeper& sleeper,
                 const TrackerOptions& options = {});
// With the platform's sampler, idle source, clock and sleeper.
void run_tracker(Event* stop_flag, const OptionsSource& options, const PassObserver& observer = {});

// A command-line count of whole seconds from 1 to a day; nothing when the
// text is not one.
std::optional<std::chrono::seconds> seconds_argument(std::string_view text);

// The tracker's own entry (orvanta-tracker): runs with the options of the
// settings file (read before every sample, once the data folder is settled)
// and no window until SIGINT/SIGTERM, then writes the open segment. The
// command line may set, in seconds, the sampling interval, the idle
// threshold and the checkpoint interval (see --help); a value given there
// overrides the settings file.
// `beside` starts what runs beside the loop once the data folder is ready
// (sharing with other computers); what it returns lives until the loop has
// written its open segment.
int tracker_main(int argc, char** argv, const std::function<std::shared_ptr<void>()>& beside = {});

}  // namespace orvanta::core
