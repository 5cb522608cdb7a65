#include "app/tracking.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "logger.h"
#include "settings.h"

namespace orvanta::app {

namespace {

// The one tracker thread. Held through a pointer that is never freed: a
// running loop must not keep the process from ending, and a joinable
// std::thread destroyed at exit would abort it.
struct TrackerThread {
  std::mutex mutex;  // serialises starts and waited stops
  std::thread thread;
};

TrackerThread& tracker_thread() {
  static TrackerThread* t = new TrackerThread();
  return *t;
}

void join_earlier(TrackerThread& t) {
  if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
}

}  // namespace

core::Event& tracker_stop_flag() {
  static core::Event* flag = [] {
    auto* e = new core::Event();
    e->set();
    return e;
  }();
  return *flag;
}

bool is_tracking() { return !tracker_stop_flag().is_set(); }

namespace {
void start_tracker_loop();
}  // namespace

void start_tracker_thread() {
  // An explicit start ends any timed pause.
  cancel_pause();
  start_tracker_loop();
}

namespace {
// From the desktop program's command line; read by every start of the loop.
std::atomic<std::int64_t> checkpoint_every_seconds{core::TrackerOptions{}.checkpoint_every.count()};

}  // namespace

void set_checkpoint_interval(std::chrono::seconds every) { checkpoint_every_seconds = every.count(); }

namespace {
std::mutex observer_mutex;
core::PassObserver pass_observer;
}  // namespace

void set_pass_observer(core::PassObserver observer) {
  std::lock_guard lock(observer_mutex);
  pass_observer = std::move(observer);
}

namespace {

void start_tracker_loop() {
  auto& t = tracker_thread();
  std::lock_guard lock(t.mutex);
  // Read before every sample, so a setting changed on the dashboard applies
  // from the next one. A settings file that cannot be read gives the
  // defaults: tracking goes on and the dashboard shows the problem.
  const core::OptionsSource options = [] {
    core::TrackerOptions o = core::tracker_options(settings::load_settings());
    o.checkpoint_every = std::chrono::seconds(checkpoint_every_seconds.load());
    return o;
  };
  // The earlier loop (if any) is told to stop and waited for; its wait between
  // samples wakes on the flag, so this takes at most one write.
  tracker_stop_flag().set();
  join_earlier(t);
  tracker_stop_flag().clear();
  core::PassObserver observer;
  {
    std::lock_guard observer_lock(observer_mutex);
    observer = pass_observer;
  }
  t.thread = std::thread([options, observer] {
    try {
      core::run_tracker(&tracker_stop_flag(), options, observer);
    } catch (...) {
      // The loop could not start (e.g. the database cannot be opened): record
      // it and show "not tracking" rather than a loop that is not there.
      try {
        logger::get_logger("main").exception(TRACKER_FAILED);
      } catch (...) {
      }
      tracker_stop_flag().set();
    }
  });
}
}  // namespace

namespace {

// The pending end of a timed pause. A waiter thread sleeps until the end or
// until the pause is replaced or cancelled (generation changes).
struct PauseState {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;
  std::optional<std::chrono::system_clock::time_point> until;
};

PauseState& pause_state() {
  static PauseState* p = new PauseState();
  return *p;
}

}  // namespace

void cancel_pause() {
  auto& p = pause_state();
  {
    std::lock_guard lock(p.mutex);
    ++p.generation;
    p.until.reset();
  }
  p.changed.notify_all();
}

void stop_tracker() { tracker_stop_flag().set(); }

void pause_tracker(std::chrono::seconds duration) {
  stop_tracker();
  auto& p = pause_state();
  std::uint64_t mine = 0;
  const auto until = std::chrono::system_clock::now() + duration;
  {
    std::lock_guard lock(p.mutex);
    mine = ++p.generation;
    p.until = until;
  }
  p.changed.notify_all();
  std::thread([mine, until] {
    auto& state = pause_state();
    std::unique_lock lock(state.mutex);
    // Wall-clock deadline: time spent asleep counts towards the pause.
    state.changed.wait_until(lock, until, [&] { return state.generation != mine; });
    if (state.generation != mine) return;
    state.until.reset();
    lock.unlock();
    try {
      start_tracker_loop();
    } catch (...) {
      try {
        logger::get_logger("main").exception(TRACKER_FAILED);
      } catch (...) {
      }
    }
  }).detach();
}

std::int64_t pause_seconds_left() {
  auto& p = pause_state();
  std::lock_guard lock(p.mutex);
  if (!p.until) return 0;
  const auto left = std::chrono::ceil<std::chrono::seconds>(*p.until - std::chrono::system_clock::now()).count();
  return std::max<std::int64_t>(left, 0);
}

void stop_tracker_and_wait() {
  auto& t = tracker_thread();
  std::lock_guard lock(t.mutex);
  tracker_stop_flag().set();
  join_earlier(t);
}

}  // namespace orvanta::app
