#include "core.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "categorizer.h"
#include "classifier.h"
#include "db.h"
#include "logger.h"
#include "paths.h"
#include "privacy.h"
#include "settings.h"
#include "text.h"
#include "title_rules.h"

namespace orvanta::core {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view SAMPLE_FAILURE_MESSAGE = "خطا در خواندن پنجره فعال";
constexpr std::string_view LOOP_FAILURE_MESSAGE =
    "خطای غیرمنتظره در حلقهٔ ردیابی؛ ردیابی ادامه می\u200cیابد";
constexpr std::string_view WRITE_FAILURE_MESSAGE =
    "خطا در ذخیرهٔ بازهٔ فعالیت؛ در نوبت بعد دوباره تلاش می\u200cشود";
constexpr std::string_view RULES_FAILURE_MESSAGE =
    "فایل قوانین دسته\u200cبندی خوانده نشد؛ آخرین قوانین سالم به کار می\u200cرود";
constexpr std::string_view IDLE_FAILURE_MESSAGE = "خطا در خواندن زمان بی\u200cکاری";
constexpr std::string_view OBSERVER_FAILURE_MESSAGE = "خطا در بررسی هشدارها";
constexpr std::string_view BLIND_SESSION_MESSAGE =
    "این میزکار Wayland پنجرهٔ جلوی صفحه را به برنامه\u200cها نشان نمی\u200cدهد؛ "
    "زمان برنامه\u200cها ثبت نمی\u200cشود";

constexpr std::string_view EXTENSION_PENDING_MESSAGE =
    "افزونهٔ «Orvanta focus» میزکار Wayland (GNOME Shell) هنوز پاسخ نمی\u200cدهد؛ پس از خروج "
    "از حساب کاربری و ورود دوباره به کار می\u200cافتد و تا آن هنگام زمان برنامه\u200cها ثبت نمی\u200cشود";

// A jump this large between the clock that runs through sleep and the
// monotonic clock is a suspend (smaller ones are clock-rate noise).
constexpr milliseconds SUSPEND_MIN{2000};

const logger::Logger& core_log() {
  static const logger::Logger& log = logger::get_logger("core");
  return log;
}

std::mutex health_mutex;
TrackerHealth health_state;

void update_health(const std::function<void(TrackerHealth&)>& change) {
  std::lock_guard lock(health_mutex);
  change(health_state);
}

// A row waiting to be written. Rows read back from a checkpoint may already
// be in the database (a crash between the write and the checkpoint's
// removal), so they are looked up first.
struct Row {
  std::string process_name;
  std::string window_title;
  std::string category;
  std::string started_at;
  std::int64_t duration_seconds = 0;
  bool maybe_written = false;
};

// The open segment: what the first sample showed, and when it began on both
// clocks (the wall clock names the start, the monotonic clock measures it).
// Each local midnight it has run through is kept, so it is written as one
// row per local day.
struct Segment {
  std::string process_name;
  std::string window_title;
  std::string category;
  std::string started_at;
  steady_clock::time_point started;
  struct Midnight {
    steady_clock::time_point at;
    std::string started_at;  // the new day's 00:00:00
  };
  std::vector<Midnight> midnights;
};

// One pass's reading of the clocks.
struct Reading {
  steady_clock::time_point mono;
  LocalDateTime wall;
  milliseconds suspended{0};
};

std::int64_t whole_seconds(steady_clock::duration d) { return duration_cast<seconds>(d).count(); }

// The wall-clock time `earlier` was, read back from a later reading (the two
// clocks run together between passes).
LocalDateTime wall_at(const Reading& r, steady_clock::time_point earlier) {
  const auto back = duration_cast<microseconds>(r.mono - earlier);
  auto total = sys_days(r.wall.date) + r.wall.time_of_day - back;
  auto day = floor<days>(total);
  return LocalDateTime{year_month_day(day), duration_cast<microseconds>(total - day)};
}

// The rows a segment closed at `end` makes: one per local day, each day's
// first starting at 00:00:00. Pieces shorter than a second are dropped.
std::vector<Row> rows_of(const Segment& s, steady_clock::time_point end) {
  std::vector<Row> rows;
  steady_clock::time_point from = s.started;
  std::string from_text = s.started_at;
  auto add = [&](steady_clock::time_point to) {
    const std::int64_t duration = whole_seconds(to - from);
    if (duration > 0) rows.push_back({s.process_name, s.window_title, s.category, from_text, duration, false});
  };
  for (const auto& m : s.midnights) {
    if (m.at >= end) break;
    add(m.at);
    from = m.at;
    from_text = m.started_at;
  }
  add(end);
  return rows;
}

json row_json(const Row& r) {
  json j;
  j["process_name"] = r.process_name;
  j["window_title"] = r.window_title;
  j["category"] = r.category;
  j["started_at"] = r.started_at;
  j["duration_seconds"] = r.duration_seconds;
  return j;
}

Row row_from_json(const json& j) {
  return {j.at("process_name").get<std::string>(), j.at("window_title").get<std::string>(),
          j.at("category").get<std::string>(), j.at("started_at").get<std::string>(),
          j.at("duration_seconds").get<std::int64_t>(), true};
}

void remove_checkpoint() {
  std::error_code ignored;
  fs::remove(CHECKPOINT_PATH(), ignored);
}

// The checkpoint: the open segment's current day as the top-level members
// (its length so far), and under "pending" the rows closed but not yet
// written, earlier days of the open segment included.
void save_checkpoint(const std::vector<Row>& pending, const std::vector<Row>& open_rows) {
  if (pending.empty() && open_rows.empty()) {
    remove_checkpoint();
    return;
  }
  json j = open_rows.empty() ? json::object() : row_json(open_rows.back());
  json waiting = json::array();
  for (const auto& r : pending) waiting.push_back(row_json(r));
  for (std::size_t i = 0; i + 1 < open_rows.size(); ++i) waiting.push_back(row_json(open_rows[i]));
  if (!waiting.empty()) j["pending"] = std::move(waiting);
  write_file_atomic(CHECKPOINT_PATH(), j.dump(-1, ' ', false, json::error_handler_t::replace));
}

// The rows a checkpoint left by an earlier run holds. A file this program
// did not write whole is removed and the failure thrown.
std::vector<Row> read_checkpoint() {
  const fs::path path = CHECKPOINT_PATH();
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  std::vector<Row> rows;
  try {
    const json j = json::parse(read_file(path));
    if (const auto it = j.find("pending"); it != j.end()) {
      for (const auto& r : *it) rows.push_back(row_from_json(r));
    }
    if (j.contains("process_name")) rows.push_back(row_from_json(j));
  } catch (const json::exception&) {
    remove_checkpoint();
    throw;
  }
  return rows;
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

// A failure that repeats on every pass is logged once, and again only after
// the step has worked.
class FailureLog {
 public:
  explicit FailureLog(std::string_view message) : message_(message) {}
  void failed() {
    if (logged_) return;
    core_log().exception(message_);
    logged_ = true;
  }
  void worked() { logged_ = false; }

 private:
  std::string_view message_;
  bool logged_ = false;
};

// One run of the loop.
class Tracker {
 public:
  Tracker(Event* stop_flag, platform::Sampler& sampler, platform::IdleSource& idle, const Clock& clock,
          Sleeper& sleeper, const OptionsSource& options, const PassObserver& observer)
      : source_(options),
        observer_(observer),
        stop_flag_(stop_flag),
        sampler_(sampler),
        idle_(idle),
        clock_(clock),
        sleeper_(sleeper),
        options_(read_options(options, TrackerOptions{})),
        view_(sampler.view()) {}

  void run() {
    db::init_db();
    // Temporary files of writes a kill interrupted go at the next start.
    remove_stale_temporaries(CHECKPOINT_PATH());
    remove_stale_temporaries(categorizer::CATEGORIES_PATH());
    guarded([&] { pending_ = read_checkpoint(); });
    flush();
    while (true) {
      if (stop_flag_ && stop_flag_->is_set()) {
        guarded([&] { stop(); });
        return;
      }
      options_ = read_options(source_, options_);
      bool ok = true;
      try {
        pass();
        if (open_ && last_) keep_checkpoint(last_->mono);
        report();
      } catch (...) {
        ok = false;
        loop_log_.failed();
      }
      if (ok) loop_log_.worked();
      sleeper_.sleep(interval(), stop_flag_);
    }
  }

 private:
  // The options as the source gives them now; the ones in force when it fails.
  static TrackerOptions read_options(const OptionsSource& source, const TrackerOptions& before) {
    try {
      return source ? source() : before;
    } catch (...) {
      return before;
    }
  }

  seconds interval() const { return std::max(options_.poll_interval, seconds(1)); }

  template <class F>
  void guarded(F&& step) {
    try {
      step();
    } catch (...) {
      core_log().exception(LOOP_FAILURE_MESSAGE);
    }
  }

  // Tells the observer what this pass saw. Its failure is logged once per run
  // of failures and never stops the tracking.
  void report() {
    if (!observer_ || !last_) {
      written_.clear();
      return;
    }
    alerts::Moment m;
    m.wall = last_->wall;
    m.mono = last_->mono;
    m.continued = continued_;
    m.present = !locked_ && (!idle_long_ || (open_ && exempt(open_->category)));
    if (open_) {
      m.category = open_->category;
      m.open_seconds = whole_seconds(last_->mono - current_day_mono());
    }
    m.written = std::move(written_);
    written_.clear();
    try {
      observer_(m, options_);
      observer_log_.worked();
    } catch (...) {
      observer_log_.failed();
    }
  }

  Reading read_clocks() const {
    return {clock_.monotonic_now(), clock_.local_now(), clock_.suspended_time()};
  }

  void pass() {
    const Reading now = read_clocks();
    const std::optional<Reading> last = last_;
    last_ = now;
    if (!pending_.empty()) flush();

    // Asleep: the segment ends at the last sample before the gap.
    continued_ = last && now.suspended - last->suspended < SUSPEND_MIN;
    if (last && now.suspended - last->suspended >= SUSPEND_MIN) close_at(last->mono);
    if (open_ && last) note_midnights(*last, now);

    const platform::IdleState state = read_idle();
    const bool idle_long = state.idle && *state.idle >= options_.idle_threshold;
    idle_long_ = idle_long;
    locked_ = state.locked;
    if (state.locked) {
      // Away from the moment it locked: the last pass that saw it unlocked.
      if (open_) close_at(was_locked_ || !last ? now.mono : std::max(last->mono, open_->started));
      was_locked_ = true;
      away_ = true;
      return;
    }
    was_locked_ = false;
    if (open_ && idle_long && !exempt(open_->category)) {
      // Away from the last input, not from when the silence was noticed.
      close_at(std::clamp(now.mono - duration_cast<steady_clock::duration>(*state.idle), open_->started,
                          now.mono));
      away_ = true;
    }

    const platform::WindowSample sample = get_active_window_info(sampler_, sample_log_);
    // A desktop extension that starts answering ends the dashboard's notice.
    if (const platform::WindowView view = sampler_.view(); view != view_) {
      view_ = view;
      update_health([&](TrackerHealth& h) { h.window_view = view; });
    }
    if (sample.process_name.empty()) return;
    // Time spent looking at the record is not work: Orvanta's own window is
    // a gap, which ends the open segment and opens none.
    if (is_own_window(sample)) {
      close_at(now.mono);
      return;
    }
    // A program the user keeps out of the record ends the open segment and
    // opens none, so its time is stored nowhere.
    const privacy::Choices choices = privacy::current();
    if (!choices.records(sample.process_name)) {
      close_at(now.mono);
      return;
    }
    // A new segment starts when the program changes, or when title rules are
    // in force for the program and the new title changes its category.
    const std::shared_ptr<const classifier::Classifier> rules = classifier_now();
    const bool same_program = open_ && sample.process_name == open_->process_name;
    if (same_program && !rules->title_sensitive(sample.process_name)) return;
    std::string category = classify(*rules, sample);
    if (same_program && category == open_->category) return;
    if (idle_long && !exempt(category)) {
      // Another program came to the front with no input: the old one ends
      // here and nothing is recorded until input returns.
      close_at(now.mono);
      away_ = true;
      return;
    }
    close_at(now.mono);
    // Back from away: the new segment starts at the first input.
    steady_clock::time_point start = now.mono;
    if (away_ && !idle_long && state.idle && last) {
      start = std::clamp(now.mono - duration_cast<steady_clock::duration>(*state.idle), last->mono, now.mono);
    }
    away_ = false;
    open_ = Segment{sample.process_name, choices.stored_title(sample.process_name, sample.window_title),
                    std::move(category),
                    timestamp_text(wall_at(now, start)), start, {}};
    last_checkpoint_ = now.mono;
  }

  // The sample's category within the sample's time for title rules; a stop
  // request ends a search at once. Rules that keep running out are named.
  std::string classify(const classifier::Classifier& rules, const platform::WindowSample& sample) {
    title_rules::MatchBudget budget{{steady_clock::now() + SAMPLE_RULE_BUDGET,
                                     [this] { return stop_flag_ && stop_flag_->is_set(); }},
                                    {}};
    std::string category = rules.category(sample.process_name, sample.window_title, &budget);
    note_slow_rules(rules.title_rules(), budget.out_of_time);
    return category;
  }

  void note_slow_rules(const title_rules::RuleSet& rules, const std::vector<std::size_t>& out_of_time) {
    std::map<std::string, int> runs;
    std::vector<std::string> slow;
    for (const std::size_t i : out_of_time) {
      const std::string& pattern = rules.rules()[i].pattern;
      const auto before = slow_runs_.find(pattern);
      const int run = (before == slow_runs_.end() ? 0 : before->second) + 1;
      runs[pattern] = run;
      if (run >= SLOW_RULE_SAMPLES) slow.push_back(pattern);
    }
    slow_runs_ = std::move(runs);
    if (slow != named_slow_) {
      named_slow_ = slow;
      update_health([&](TrackerHealth& h) { h.slow_title_rules = std::move(slow); });
    }
  }

  platform::IdleState read_idle() {
    try {
      platform::IdleState s = idle_.query();
      idle_log_.worked();
      return s;
    } catch (...) {
      idle_log_.failed();
      return {};
    }
  }

  bool exempt(const std::string& category) const {
    const auto& list = options_.idle_exempt_categories;
    return std::find(list.begin(), list.end(), category) != list.end();
  }

  // The rules as they are now; when they cannot be read, the last rules that
  // could (none: every program is uncategorised), so segmenting goes on.
  // The failure is logged once per run of failures.
  std::shared_ptr<const classifier::Classifier> classifier_now() {
    try {
      last_classifier_ = classifier::Classifier::current();
      rules_broken_logged_ = false;
    } catch (...) {
      if (!rules_broken_logged_) core_log().exception(RULES_FAILURE_MESSAGE);
      rules_broken_logged_ = true;
      if (!last_classifier_) last_classifier_ = std::make_shared<const classifier::Classifier>(json::object(), nullptr);
    }
    return last_classifier_;
  }

  // Records each local midnight between the last pass and this one at the
  // monotonic time it happened.
  void note_midnights(const Reading& last, const Reading& now) {
    if (now.wall.date <= last.wall.date) return;
    for (auto d = sys_days(last.wall.date) + days(1); d <= sys_days(now.wall.date); d += days(1)) {
      const auto since = duration_cast<steady_clock::duration>(sys_days(now.wall.date) - d + now.wall.time_of_day);
      const auto at = std::clamp(now.mono - since, std::max(last.mono, open_->started), now.mono);
      open_->midnights.push_back({at, timestamp_text(LocalDateTime{year_month_day(d), microseconds(0)})});
    }
  }

  // Closes the open segment at `end`: its rows are fixed now and written,
  // or wait for the next pass when the write fails.
  void close_at(steady_clock::time_point end) {
    if (!open_) return;
    for (auto& r : rows_of(*open_, end)) pending_.push_back(std::move(r));
    open_.reset();
    flush();
    // A segment closed before it lasted a second gives no row, so nothing
    // above rewrote the checkpoint that may already name it.
    if (pending_.empty()) remove_checkpoint();
  }

  // Writes the waiting rows in order; on the first failure the rest stay,
  // saved in the checkpoint, and are tried again at the next pass.
  void flush() {
    if (pending_.empty()) return;
    try {
      while (!pending_.empty()) {
        const Row& r = pending_.front();
        if (!r.maybe_written || !db::activity_exists(r.process_name, r.started_at)) {
          if (r.duration_seconds >= 1) {
            db::insert_activity(r.process_name, r.window_title, r.category, r.started_at, r.duration_seconds);
            if (observer_) note_written(r);
          }
        }
        pending_.erase(pending_.begin());
      }
      write_log_.worked();
    } catch (...) {
      write_log_.failed();
    }
    save_checkpoint(pending_, open_rows(last_ ? last_->mono : clock_.monotonic_now()));
  }

  // Keeps a written row for the observer: the day it counts on (its start's
  // date), its category and length.
  void note_written(const Row& r) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (std::sscanf(r.started_at.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return;
    const year_month_day day{year(y), month(m), std::chrono::day(d)};
    if (day.ok()) written_.push_back({day, r.category, r.duration_seconds});
  }

  std::vector<Row> open_rows(steady_clock::time_point now) const {
    if (!open_) return {};
    std::vector<Row> rows = rows_of(*open_, now);
    // The current day's row is kept even before it lasts a second, so the
    // checkpoint always names the open segment.
    if (rows.empty() || rows.back().started_at != current_day_start()) {
      rows.push_back({open_->process_name, open_->window_title, open_->category, current_day_start(),
                       whole_seconds(now - current_day_mono()), false});
    }
    return rows;
  }

  std::string current_day_start() const {
    return open_->midnights.empty() ? open_->started_at : open_->midnights.back().started_at;
  }
  steady_clock::time_point current_day_mono() const {
    return open_->midnights.empty() ? open_->started : open_->midnights.back().at;
  }

  // Rewrites the checkpoint when the next pass would come more than the
  // checkpoint interval after the last one (by default one small write per
  // ~30 s).
  void keep_checkpoint(steady_clock::time_point now) {
    if (!open_) return;
    if (now - last_checkpoint_ + interval() < options_.checkpoint_every) return;
    last_checkpoint_ = now;
    save_checkpoint(pending_, open_rows(now));
  }

  // Closes the open segment now and writes it; what cannot be written stays
  // in the checkpoint for the next run.
  void stop() {
    const Reading now = read_clocks();
    if (open_ && last_) {
      if (now.suspended - last_->suspended >= SUSPEND_MIN) {
        close_at(last_->mono);
      } else {
        note_midnights(*last_, now);
      }
    }
    last_ = now;
    close_at(now.mono);
    flush();
  }

 private:
  const OptionsSource source_;
  const PassObserver& observer_;
  Event* const stop_flag_;
  platform::Sampler& sampler_;
  platform::IdleSource& idle_;
  const Clock& clock_;
  Sleeper& sleeper_;
  TrackerOptions options_;
  SampleFailureLog sample_log_;
  platform::WindowView view_;
  FailureLog loop_log_{LOOP_FAILURE_MESSAGE};
  FailureLog write_log_{WRITE_FAILURE_MESSAGE};
  FailureLog idle_log_{IDLE_FAILURE_MESSAGE};
  FailureLog observer_log_{OBSERVER_FAILURE_MESSAGE};
  bool rules_broken_logged_ = false;
  std::shared_ptr<const classifier::Classifier> last_classifier_;
  // Samples in a row each rule (by pattern) ran out of time, and those named.
  std::map<std::string, int> slow_runs_;
  std::vector<std::string> named_slow_;
  std::optional<Segment> open_;
  std::vector<Row> pending_;
  std::optional<Reading> last_;
  steady_clock::time_point last_checkpoint_{};
  bool away_ = false;
  bool was_locked_ = false;
  // What the last pass saw, for the observer.
  bool continued_ = false;
  bool idle_long_ = false;
  bool locked_ = false;
  std::vector<alerts::WrittenRow> written_;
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
    // Only the bounded part of a title is kept and matched.
    if (sample.window_title.size() > title_rules::MAX_TITLE_CHARS) {
      sample.window_title = std::string(title_rules::bounded_title(sample.window_title));
    }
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

bool is_own_window(const platform::WindowSample& sample) {
  std::string name = sample.process_name;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (name == "orvanta" || name == "orvanta.exe") return true;
  return (name == "msedge.exe" || name == "chrome.exe") && sample.window_title == DASHBOARD_TITLE;
}

fs::path TRACKER_LOCK_PATH() { return paths::get_base_dir() / "tracker.lock"; }

TrackerHealth tracker_health() {
  std::lock_guard lock(health_mutex);
  return health_state;
}

void run_tracker(Event* stop_flag, platform::Sampler& sampler, platform::IdleSource& idle, const Clock& clock,
                 Sleeper& sleeper, const OptionsSource& options, const PassObserver& observer) {
  // Held for the whole run: a second tracker would turn this one's live
  // checkpoint into a row and the same time would be written twice.
  fs::create_directories(paths::get_base_dir());
  const std::unique_ptr<platform::FileLock> held = platform::try_lock_file(TRACKER_LOCK_PATH());
  if (!held) {
    update_health([](TrackerHealth& h) { h.busy = true; });
    throw TrackerBusy("another Orvanta tracker is already recording into " + path_text(paths::get_base_dir()));
  }
  const bool idle_available = idle.available();
  const platform::WindowView view = sampler.view();
  update_health([&](TrackerHealth& h) {
    h = TrackerHealth{};
    h.running = true;
    h.idle_source_available = idle_available;
    h.window_view = view;
  });
  // Said once here (and on the dashboard), never per sample.
  if (view == platform::WindowView::none) core_log().info(BLIND_SESSION_MESSAGE);
  if (view == platform::WindowView::extension_pending) core_log().info(EXTENSION_PENDING_MESSAGE);
  struct Finished {
    ~Finished() {
      update_health([](TrackerHealth& h) { h.running = false; });
    }
  } finished;
  Tracker(stop_flag, sampler, idle, clock, sleeper, options, observer).run();
}

void run_tracker(int poll_interval, Event* stop_flag, platform::Sampler& sampler, platform::IdleSource& idle,
                 const Clock& clock, Sleeper& sleeper, const TrackerOptions& options) {
  TrackerOptions fixed = options;
  fixed.poll_interval = seconds(poll_interval);
  run_tracker(stop_flag, sampler, idle, clock, sleeper, [fixed] { return fixed; });
}

void run_tracker(Event* stop_flag, const OptionsSource& options, const PassObserver& observer) {
  // One sampler and one idle source, and so one display connection each, for
  // the whole run.
  std::unique_ptr<platform::Sampler> sampler = platform::make_sampler();
  std::unique_ptr<platform::IdleSource> idle = platform::make_idle_source();
  run_tracker(stop_flag, *sampler, *idle, system_clock(), real_sleeper(), options, observer);
}

namespace {

int tracker_usage(std::FILE* out, int status) {
  std::fprintf(out,
               "Usage: orvanta-tracker [--interval SECONDS] [--idle-threshold SECONDS]\n"
               "                       [--checkpoint-interval SECONDS] [--help]\n"
               "Records which program is in the foreground until SIGINT or SIGTERM.\n"
               "  --interval             seconds between samples\n"
               "                         (default: poll_interval of settings.json, else %d)\n"
               "  --idle-threshold       seconds of silent input that end a segment\n"
               "                         (default: idle_threshold_minutes of settings.json)\n"
               "  --checkpoint-interval  seconds between saves of the open segment,\n"
               "                         the most a crash can lose (default 30)\n"
               "Data folder: %s\n"
               "(a file named \"%s\" beside the program keeps the data in the program's own folder)\n",
               POLL_INTERVAL_SECONDS, path_text(paths::get_base_dir()).c_str(),
               std::string(paths::PORTABLE_MARKER).c_str());
  return status;
}

}  // namespace

std::optional<seconds> seconds_argument(std::string_view text) {
  constexpr std::int64_t DAY = 24 * 60 * 60;
  std::int64_t value = 0;
  if (text.empty() || text.size() > 6) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > DAY) return std::nullopt;
  return seconds(value);
}

TrackerOptions tracker_options(const json& s) {
  TrackerOptions options;
  options.idle_threshold = std::chrono::minutes(settings::effective_idle_threshold(s));
  options.idle_exempt_categories = settings::effective_idle_exempt_categories(s);
  options.poll_interval = seconds(settings::effective_poll_interval(s));
  options.alerts = alerts::options_of(s);
  return options;
}

int tracker_main(int argc, char** argv, const std::function<std::shared_ptr<void>()>& beside) {
  std::optional<seconds> poll_interval;
  std::optional<seconds> idle_threshold;
  std::optional<seconds> checkpoint_every;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return tracker_usage(stdout, 0);
    const bool known = arg == "--interval" || arg == "--idle-threshold" || arg == "--checkpoint-interval";
    if (!known) {
      std::fprintf(stderr, "orvanta-tracker: unknown option %s\n", argv[i]);
      return tracker_usage(stderr, 2);
    }
    const std::optional<seconds> value = i + 1 < argc ? seconds_argument(argv[i + 1]) : std::nullopt;
    if (!value) {
      std::fprintf(stderr, "orvanta-tracker: %s needs a whole number of seconds from 1 to 86400\n", argv[i]);
      return tracker_usage(stderr, 2);
    }
    ++i;
    if (arg == "--interval") poll_interval = value;
    if (arg == "--idle-threshold") idle_threshold = value;
    if (arg == "--checkpoint-interval") checkpoint_every = value;
  }
  try {
    logger::open_log_at_start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta-tracker: the data directory %s is not writable: %s\n",
                 path_text(paths::get_base_dir()).c_str(), e.what());
    return 1;
  }
  // Read (before every sample) once the log is open: opening it may first
  // move the data folder. A settings file that cannot be read gives the
  // defaults; the dashboard names the problem.
  const OptionsSource options = [=] {
    TrackerOptions o = tracker_options(settings::load_settings());
    if (poll_interval) o.poll_interval = *poll_interval;
    if (idle_threshold) o.idle_threshold = *idle_threshold;
    if (checkpoint_every) o.checkpoint_every = *checkpoint_every;
    return o;
  };
  Event stop;
  // Kept until the loop has written the open segment.
  const std::unique_ptr<platform::TerminationWatch> watch = platform::watch_termination([&stop] { stop.set(); });
  try {
    // Ends after the loop, so the loop's last segment is shared too.
    const std::shared_ptr<void> alongside = beside ? beside() : nullptr;
    run_tracker(&stop, options);
  } catch (const std::exception& e) {
    // Another tracker holds the folder, or the database cannot be prepared.
    std::fprintf(stderr, "orvanta-tracker: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace orvanta::core
