#include "core.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "classifier.h"
#include "db.h"
#include "logger.h"
#include "paths.h"
#include "privacy.h"
#include "text.h"
#include "title_rules.h"

namespace orvanta::core {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view SAMPLE_FAILURE_MESSAGE = "خطا در خواندن پنجره فعال";
constexpr std::string_view LOOP_FAILURE_MESSAGE =
    "خطای غیرمنتظره در حلقه\u200cی ردیابی، ادامه می\u200cده";

// How much of an open segment a crash may lose at most.
constexpr seconds CHECKPOINT_EVERY{30};

const logger::Logger& core_log() {
  static const logger::Logger& log = logger::get_logger("core");
  return log;
}

// The open segment: what the first sample showed, and when it began on both
// clocks (the wall clock names the start, the monotonic clock measures it).
struct Segment {
  std::string process_name;
  std::string window_title;
  std::string category;
  std::string started_at;
  steady_clock::time_point started;
};

std::int64_t whole_seconds(steady_clock::duration d) { return duration_cast<seconds>(d).count(); }

void remove_checkpoint() {
  std::error_code ignored;
  fs::remove(CHECKPOINT_PATH(), ignored);
}

// Saves the open segment with its length so far ("last seen" = now).
void save_checkpoint(const Segment& segment, steady_clock::time_point now) {
  json j;
  j["process_name"] = segment.process_name;
  j["window_title"] = segment.window_title;
  j["category"] = segment.category;
  j["started_at"] = segment.started_at;
  j["duration_seconds"] = whole_seconds(now - segment.started);
  write_file_atomic(CHECKPOINT_PATH(), j.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Turns a checkpoint left by an earlier run into its row. True when nothing is
// left to recover; throws (leaving the checkpoint in place) when the row could
// not be written, so a later pass tries again.
bool recover_checkpoint() {
  const fs::path path = CHECKPOINT_PATH();
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  json j;
  try {
    j = json::parse(read_file(path));
    const auto process_name = j.at("process_name").get<std::string>();
    const auto window_title = j.at("window_title").get<std::string>();
    const auto category = j.at("category").get<std::string>();
    const auto started_at = j.at("started_at").get<std::string>();
    const auto duration = j.at("duration_seconds").get<std::int64_t>();
    if (duration >= 1 && !db::activity_exists(process_name, started_at)) {
      db::insert_activity(process_name, window_title, category, started_at, duration);
    }
  } catch (const json::exception&) {
    // Not a checkpoint this program wrote whole: nothing can be recovered.
    remove_checkpoint();
    throw;
  }
  remove_checkpoint();
  return true;
}

// Writes the segment as closed at `now` (when it lasted a second or more)
// and drops its checkpoint. Throws when the row could not be written.
void write_segment(const Segment& segment, steady_clock::time_point now) {
  const std::int64_t duration = whole_seconds(now - segment.started);
  if (duration > 0) {
    db::insert_activity(segment.process_name, segment.window_title, segment.category,
                        segment.started_at, duration);
  }
  remove_checkpoint();
}

class RealSleeper final : public Sleeper {
 public:
  void sleep(milliseconds duration, const Event* stop_flag) override {
    if (stop_flag) {
      stop_flag->wait_for(duration);
    } else {
      std::this_thread::sleep_for(duration);
    }
  }
};

// One run of the loop.
class Tracker {
 public:
  Tracker(int poll_interval, Event* stop_flag, platform::Sampler& sampler, const Clock& clock,
          Sleeper& sleeper)
      : interval_(seconds(std::max(poll_interval, 1))),
        stop_flag_(stop_flag),
        sampler_(sampler),
        clock_(clock),
        sleeper_(sleeper) {}

  void run() {
    db::init_db();
    guarded([&] { recovered_ = recover_checkpoint(); });
    while (true) {
      if (stop_flag_ && stop_flag_->is_set()) {
        guarded([&] { stop(); });
        return;
      }
      guarded([&] { pass(); });
      sleeper_.sleep(interval_, stop_flag_);
    }
  }

 private:
  template <class F>
  void guarded(F&& step) {
    try {
      step();
    } catch (...) {
      core_log().exception(LOOP_FAILURE_MESSAGE);
    }
  }

  void pass() {
    if (!recovered_) recovered_ = recover_checkpoint();
    const platform::WindowSample sample = get_active_window_info(sampler_, sample_log_);
    const steady_clock::time_point now = clock_.monotonic_now();
    if (!sample.process_name.empty()) follow(sample, now);
    keep_checkpoint(now);
  }

  // A new segment starts when the program changes, or when title rules are in
  // force for the program and the new title changes its category. A program
  // the user keeps out of the record ends the open segment and opens none, so
  // its time is stored nowhere; titles the user keeps out are stored empty.
  void follow(const platform::WindowSample& sample, steady_clock::time_point now) {
    const privacy::Choices choices = privacy::current();
    if (!choices.records(sample.process_name)) {
      if (open_) {
        write_segment(*open_, now);
        open_.reset();
      }
      return;
    }
    const bool same_program = open_ && sample.process_name == open_->process_name;
    if (same_program && !title_rules::current()->applies_to(text::to_lower(sample.process_name))) return;
    std::string category = classifier::Classifier::current()->category(sample.process_name, sample.window_title);
    if (same_program && category == open_->category) return;
    switch_to(sample.process_name, choices.stored_title(sample.process_name, sample.window_title),
              std::move(category), now);
  }

  // Classifies the new program before anything is written: when that fails,
  // the open segment simply continues and the switch is tried again at the
  // next pass, so no segment is written twice or opened with another's data.
  void switch_to(const std::string& process_name, std::string window_title, std::string category,
                 steady_clock::time_point now) {
    const std::string started_at = timestamp_text(clock_.local_now());
    if (open_) write_segment(*open_, now);
    open_ = Segment{process_name, std::move(window_title), std::move(category), started_at, now};
    last_checkpoint_ = now;
  }

  // Rewrites the checkpoint when the next pass would come more than
  // CHECKPOINT_EVERY after the last one (one small write per ~30 s).
  void keep_checkpoint(steady_clock::time_point now) {
    if (!open_ || !recovered_) return;
    if (now - last_checkpoint_ + interval_ < CHECKPOINT_EVERY) return;
    last_checkpoint_ = now;
    save_checkpoint(*open_, now);
  }

  // Closes the open segment now and writes it; when that fails the
  // checkpoint keeps it for the next run.
  void stop() {
    if (!open_) return;
    const steady_clock::time_point now = clock_.monotonic_now();
    Segment segment = *open_;
    open_.reset();
    try {
      write_segment(segment, now);
    } catch (...) {
      if (!recovered_) recovered_ = recover_checkpoint();
      if (recovered_) save_checkpoint(segment, now);
      throw;
    }
  }

  const seconds interval_;
  Event* const stop_flag_;
  platform::Sampler& sampler_;
  const Clock& clock_;
  Sleeper& sleeper_;
  SampleFailureLog sample_log_;
  std::optional<Segment> open_;
  steady_clock::time_point last_checkpoint_{};
  bool recovered_ = false;
};

}  // namespace

void Event::set() {
  {
    std::lock_guard lock(mutex_);
    flag_ = true;
  }
  changed_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mutex_);
  flag_ = false;
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return flag_;
}

bool Event::wait_for(milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return flag_; });
}

Sleeper& real_sleeper() {
  static RealSleeper sleeper;
  return sleeper;
}

fs::path CHECKPOINT_PATH() { return paths::get_base_dir() / "tracker-checkpoint.json"; }

platform::WindowSample get_active_window_info(platform::Sampler& sampler, SampleFailureLog& log) {
  try {
    platform::WindowSample sample = sampler.sample();
    log.failure_logged = false;
    return sample;
  } catch (...) {
    if (!log.failure_logged) {
      core_log().exception(SAMPLE_FAILURE_MESSAGE);
      log.failure_logged = true;
    }
    return {};
  }
}

platform::WindowSample get_active_window_info(platform::Sampler& sampler) {
  thread_local SampleFailureLog log;
  return get_active_window_info(sampler, log);
}

void run_tracker(int poll_interval, Event* stop_flag, platform::Sampler& sampler, const Clock& clock,
                 Sleeper& sleeper) {
  Tracker(poll_interval, stop_flag, sampler, clock, sleeper).run();
}

void run_tracker(int poll_interval, Event* stop_flag) {
  // One sampler, and so one display connection, for the whole run.
  std::unique_ptr<platform::Sampler> sampler = platform::make_sampler();
  run_tracker(poll_interval, stop_flag, *sampler);
}

int tracker_main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const bool help = arg == "--help" || arg == "-h";
    std::FILE* out = help ? stdout : stderr;
    if (!help) std::fprintf(out, "orvanta-tracker: unknown option %s\n", argv[1]);
    std::fprintf(out,
                 "Usage: orvanta-tracker [--help]\n"
                 "Records which program is in the foreground until SIGINT or SIGTERM.\n"
                 "Data folder: %s\n"
                 "(a file named \"%s\" beside the program keeps the data in the program's own folder)\n",
                 paths::get_base_dir().string().c_str(), std::string(paths::PORTABLE_MARKER).c_str());
    return help ? 0 : 2;
  }
  try {
    logger::open_log_at_start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta-tracker: the data directory %s is not writable: %s\n",
                 path_text(paths::get_base_dir()).c_str(), e.what());
    return 1;
  }
  Event stop;
  // Kept until the loop has written the open segment.
  const std::unique_ptr<platform::TerminationWatch> watch = platform::watch_termination([&stop] { stop.set(); });
  try {
    run_tracker(POLL_INTERVAL_SECONDS, &stop);
  } catch (const std::exception& e) {
    // Only preparing the database can end the loop this way.
    std::fprintf(stderr, "orvanta-tracker: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace orvanta::core
