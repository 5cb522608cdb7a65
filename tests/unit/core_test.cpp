// The tracker loop driven by a scripted sampler, a fake clock and a sleeper
// that moves that clock: no real window system and no real waiting.
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "categorizer.h"
#include "core.h"
#include "db.h"
#include "paths.h"
#include "settings.h"
#include "title_rules.h"
#include "test_support.h"

namespace orvanta::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using orvanta::testing::at;
using orvanta::testing::FakeClock;
using orvanta::testing::NoIdleSource;

const std::string WORK = "\u06a9\u0627\u0631";        // "کار"
const std::string BROWSING = "\u0648\u0628\u06af\u0631\u062f\u06cc";  // "وبگردی"
const std::string LOOP_FAILURE = "خطای غیرمنتظره در حلقهٔ ردیابی؛ ردیابی ادامه می\u200cیابد";
const std::string SAMPLE_FAILURE = "خطا در خواندن پنجره فعال";

// What the idle source reports at a pass: nothing known, input just now,
// no input since the last, or a locked screen.
enum class Presence { unknown, active, silent, locked };

// One pass of the loop: what the sampler reports, then what happens to the
// clocks while the loop sleeps (by default both move by `then`).
struct Step {
  Step(std::string p, std::string t, microseconds after = 5s,
       std::function<void(FakeClock&)> during = {}, bool failing = false)
      : process(std::move(p)), title(std::move(t)), then(after), during_sleep(std::move(during)),
        fail(failing) {}
  std::string process;
  std::string title;
  microseconds then = 5s;
  std::function<void(FakeClock&)> during_sleep;
  bool fail = false;
  Presence presence = Presence::unknown;
};

Step with(Step s, Presence p) {
  s.presence = p;
  return s;
}
Step active(std::string p, microseconds after = 5s, std::function<void(FakeClock&)> during = {}) {
  return with(Step(std::move(p), "t", after, std::move(during)), Presence::active);
}
Step silent(std::string p, microseconds after = 5s, std::function<void(FakeClock&)> during = {}) {
  return with(Step(std::move(p), "t", after, std::move(during)), Presence::silent);
}
Step locked(std::string p, microseconds after = 5s, std::function<void(FakeClock&)> during = {}) {
  return with(Step(std::move(p), "t", after, std::move(during)), Presence::locked);
}

// Sampler, idle source and sleeper in one: each sample takes the next step,
// each sleep plays the step's time; after the last step the stop flag is set.
class Script final : public platform::Sampler, public platform::IdleSource, public Sleeper {
 public:
  Script(FakeClock& clock, Event& stop, std::vector<Step> steps)
      : clock_(clock), stop_(stop), steps_(std::move(steps)) {}

  platform::WindowSample sample() override {
    const Step& s = steps_.at(next_);
    if (s.fail) throw std::runtime_error("the display went away");
    return {s.process, s.title};
  }

  bool available() const override { return true; }

  platform::IdleState query() override {
    const Step& s = steps_.at(next_);
    platform::IdleState state;
    if (s.presence == Presence::unknown) return state;
    if (s.presence == Presence::active || !last_input_) last_input_ = clock_.monotonic_now();
    state.idle = duration_cast<milliseconds>(clock_.monotonic_now() - *last_input_);
    state.locked = s.presence == Presence::locked;
    return state;
  }

  void sleep(milliseconds duration, const Event* stop_flag) override {
    EXPECT_EQ(stop_flag, &stop_);
    slept.push_back(duration);
    const Step& s = steps_.at(next_);
    if (s.during_sleep) s.during_sleep(clock_);
    else clock_.advance(s.then);
    if (++next_ == steps_.size()) stop_.set();
  }

  std::vector<milliseconds> slept;

 private:
  FakeClock& clock_;
  Event& stop_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::optional<steady_clock::time_point> last_input_;
};

struct Row {
  std::string process_name;
  std::string window_title;
  std::string category;
  std::string started_at;
  std::int64_t duration_seconds;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.process_name << ", " << r.window_title << ", " << r.category << ", "
            << r.started_at << ", " << r.duration_seconds << "}";
}

// Runs one statement on orvanta.db; the rows as Row when it returns any.
std::vector<Row> sql(const std::string& statement) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db::DB_PATH().string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<Row> rows;
  auto text = [&](int i) {
    auto p = sqlite3_column_text(st, i);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string("<null>");
  };
  while (sqlite3_step(st) == SQLITE_ROW) {
    rows.push_back({text(0), text(1), text(2), text(3), sqlite3_column_int64(st, 4)});
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

std::vector<Row> activities() {
  return sql("SELECT process_name, window_title, category, started_at, duration_seconds "
             "FROM activities ORDER BY id");
}

int count_in_log(const std::string& needle) {
  std::error_code ec;
  if (!fs::exists(paths::LOG_PATH(), ec)) return 0;
  const std::string log = read_file(paths::LOG_PATH());
  int n = 0;
  for (auto pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + 1)) ++n;
  return n;
}

void write_text(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

class TrackerLoop : public orvanta::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    write_text(categorizer::CATEGORIES_PATH(),
               "{\n    \"code\": \"" + WORK + "\",\n    \"firefox-esr\": \"" + BROWSING + "\"\n}\n");
  }

  // Runs the loop over the steps at a 5-second interval.
  Script& run(std::vector<Step> steps) {
    stop.clear();
    script_ = std::make_unique<Script>(clock, stop, std::move(steps));
    run_tracker(5, &stop, *script_, *script_, clock, *script_, options);
    return *script_;
  }

  FakeClock clock{at(2026, 3, 10, 9, 0, 0)};
  TrackerOptions options;
  Event stop;
  std::unique_ptr<Script> script_;
};

TEST_F(TrackerLoop, SwitchesWriteEachProgramOnceWithItsRuleAndDropSubSecondSegments) {
  Script& s = run({{"code", "main.cpp - Code", 1s},
                   {"firefox-esr", "news", 500ms},
                   {"xterm", "bash", 5s}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "main.cpp - Code", WORK, "2026-03-10T09:00:00", 1},
                              {"xterm", "bash", std::string(DEFAULT_CATEGORY), "2026-03-10T09:00:01.500000", 5},
                          }));
  EXPECT_EQ(s.slept, std::vector<milliseconds>(3, 5000ms));
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
}

// Every pass tells the observer what the alerts need: whether the user is
// there (not locked, input within the idle threshold), whether it follows
// the last pass (not after a suspend), the open segment's category and
// length, and each row as it is written.
TEST_F(TrackerLoop, EachPassTellsTheObserverWhoIsThereWhatIsOpenAndWhatWasWritten) {
  options.idle_threshold = 10s;
  std::vector<alerts::Moment> seen;
  std::map<std::string, std::int64_t> written;
  script_ = std::make_unique<Script>(clock, stop, std::vector<Step>{
      active("code"), active("code"), active("firefox-esr"), silent("firefox-esr"), silent("firefox-esr"),
      silent("firefox-esr"), locked("firefox-esr"),
      active("code", 5s, [](FakeClock& c) { c.suspend(60s); }), active("code"), active("code")});
  run_tracker(&stop, *script_, *script_, clock, *script_, [this] {
        TrackerOptions o = options;
        o.poll_interval = 5s;
        return o;
      },
      [&](const alerts::Moment& m, const TrackerOptions&) {
        seen.push_back(m);
        for (const auto& row : m.written) written[row.category] += row.seconds;
      });
  ASSERT_EQ(seen.size(), 10u);
  std::vector<bool> present, continued;
  std::vector<std::string> open;
  for (const auto& m : seen) {
    present.push_back(m.present);
    continued.push_back(m.continued);
    open.push_back(m.category.empty() ? "-" : m.category + " " + std::to_string(m.open_seconds));
  }
  // Silent from the third pass on: away from the fifth (10 s), then locked.
  EXPECT_EQ(present, (std::vector<bool>{true, true, true, true, false, false, false, true, true, true}));
  EXPECT_EQ(continued, (std::vector<bool>{false, true, true, true, true, true, true, true, false, true}));
  EXPECT_EQ(open, (std::vector<std::string>{WORK + " 0", WORK + " 5", BROWSING + " 0", BROWSING + " 5", "-", "-",
                                            "-", WORK + " 0", WORK + " 0", WORK + " 5"}));
  // Every row but the last, which the stop writes after the last pass.
  std::vector<Row> rows = activities();
  ASSERT_FALSE(rows.empty());
  rows.pop_back();
  std::map<std::string, std::int64_t> stored;
  for (const auto& r : rows) stored[r.category] += r.duration_seconds;
  EXPECT_EQ(written, stored);
  EXPECT_EQ(written[WORK], 10);
}

// A setting changed on the dashboard reaches a running tracker at its next
// sample: here the time between samples and the idle threshold, from the
// one reader both programs use.
TEST_F(TrackerLoop, SettingsChangedWhileRunningApplyFromTheNextSample) {
  stop.clear();
  const auto change = [](FakeClock& c) {
    write_text(settings::SETTINGS_PATH(), R"({"poll_interval": 2, "idle_threshold_minutes": 1})");
    c.advance(5s);
  };
  Script script(clock, stop, {active("code", 5s, change), active("code", 2s), silent("code", 70s), silent("code", 2s)});
  run_tracker(&stop, script, script, clock, script, [] { return tracker_options(settings::load_settings()); });
  EXPECT_EQ(script.slept, (std::vector<milliseconds>{5000ms, 2000ms, 2000ms, 2000ms}));
  // Silent for more than the new minute since the last input at 09:00:05.
  EXPECT_EQ(activities(), (std::vector<Row>{{"code", "t", WORK, "2026-03-10T09:00:00", 5}}));
}

TEST_F(TrackerLoop, TitleChangesAndEmptySamplesKeepTheSegmentWithItsFirstTitle) {
  run({{"code", "a.cpp - Code"}, {"code", "b.cpp - Code"}, {"", ""}, {"code", "c.cpp - Code"},
       {"firefox-esr", "docs"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "a.cpp - Code", WORK, "2026-03-10T09:00:00", 20},
                              {"firefox-esr", "docs", BROWSING, "2026-03-10T09:00:20", 5},
                          }));
}

TEST_F(TrackerLoop, NamesAreComparedExactlySoCaseMakesANewSegment) {
  run({{"Code", "x"}, {"code", "x"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"Code", "x", WORK, "2026-03-10T09:00:00", 5},
                              {"code", "x", WORK, "2026-03-10T09:00:05", 5},
                          }));
}

TEST_F(TrackerLoop, StopWritesTheOpenSegment) {
  run({{"code", "x"}, {"code", "x", 2s}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"code", "x", WORK, "2026-03-10T09:00:00", 7}}));
}

TEST_F(TrackerLoop, StopWhoseWriteFailsLeavesACheckpointThatTheNextRunWrites) {
  run({{"code", "x", 5s, [](FakeClock& c) {
          sql("CREATE TRIGGER refuse BEFORE INSERT ON activities BEGIN SELECT RAISE(ABORT, 'refused'); END");
          c.advance(5s);
        }}});
  EXPECT_TRUE(activities().empty());
  ASSERT_TRUE(fs::exists(CHECKPOINT_PATH()));
  sql("DROP TRIGGER refuse");
  run({{"", ""}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"code", "x", WORK, "2026-03-10T09:00:00", 5}}));
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
}

TEST_F(TrackerLoop, StopWithASubSecondSegmentWritesNothing) {
  run({{"code", "x", 900ms}});
  EXPECT_TRUE(activities().empty());
}

TEST_F(TrackerLoop, WallClockSetBackAnHourDoesNotShortenTheSegment) {
  run({{"code", "x", 0s, [](FakeClock& c) {
          c.advance(2s);
          c.jump_wall(-hours(1));
        }},
       {"code", "x"},
       {"firefox-esr", "y"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "x", WORK, "2026-03-10T09:00:00", 7},
                              {"firefox-esr", "y", BROWSING, "2026-03-10T08:00:07", 5},
                          }));
}

TEST_F(TrackerLoop, WallClockSetForwardDoesNotLengthenTheSegment) {
  run({{"code", "x", 0s, [](FakeClock& c) {
          c.advance(3s);
          c.jump_wall(hours(8));  // set by hand: no time was suspended
        }},
       {"firefox-esr", "y"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "x", WORK, "2026-03-10T09:00:00", 3},
                              {"firefox-esr", "y", BROWSING, "2026-03-10T17:00:03", 5},
                          }));
}

TEST_F(TrackerLoop, CheckpointIsRewrittenAboutEveryThirtySecondsAndRemovedOnceWritten) {
  std::vector<std::string> seen;  // the checkpoint as it is during each sleep
  auto look = [&](FakeClock& c) {
    std::error_code ec;
    seen.push_back(fs::exists(CHECKPOINT_PATH(), ec) ? read_file(CHECKPOINT_PATH()) : "-");
    c.advance(5s);
  };
  std::vector<Step> steps(12, Step{"code", "x", 5s, look});
  steps.push_back({"firefox-esr", "y", 5s, look});
  run(steps);
  const std::string head = "{\"process_name\":\"code\",\"window_title\":\"x\",\"category\":\"" + WORK +
                           "\",\"started_at\":\"2026-03-10T09:00:00\",\"duration_seconds\":";
  EXPECT_EQ(seen, (std::vector<std::string>{"-", "-", "-", "-", "-", head + "25}", head + "25}",
                                            head + "25}", head + "25}", head + "25}", head + "50}",
                                            head + "50}", "-"}));
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
  EXPECT_EQ(activities().size(), 2u);
}

TEST_F(TrackerLoop, CheckpointIntervalIsAnOption) {
  options.checkpoint_every = 15s;
  std::vector<std::string> seen;
  auto look = [&](FakeClock& c) {
    std::error_code ec;
    seen.push_back(fs::exists(CHECKPOINT_PATH(), ec) ? read_file(CHECKPOINT_PATH()) : "-");
    c.advance(5s);
  };
  std::vector<Step> steps(6, Step{"code", "x", 5s, look});
  steps.push_back({"firefox-esr", "y", 5s, look});
  run(steps);
  const std::string head = "{\"process_name\":\"code\",\"window_title\":\"x\",\"category\":\"" + WORK +
                           "\",\"started_at\":\"2026-03-10T09:00:00\",\"duration_seconds\":";
  EXPECT_EQ(seen, (std::vector<std::string>{"-", "-", head + "10}", head + "10}", head + "20}", head + "20}", "-"}));
}

TEST_F(TrackerLoop, SegmentClosedBeforeASecondLeavesNoCheckpoint) {
  // Saved at every pass, so the checkpoint names the segment at once.
  options.checkpoint_every = 5s;
  bool saved = false;
  run({{"code", "x", 500ms, [&](FakeClock& c) {
          saved = fs::exists(CHECKPOINT_PATH());
          c.advance(500ms);
        }}});
  EXPECT_TRUE(saved);
  EXPECT_TRUE(activities().empty());
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
}

// The command line's counts of seconds: whole numbers from 1 to a day.
TEST(TrackerArguments, SecondsAreWholeNumbersFromOneToADay) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"1", 1},           {"30", 30},        {"86400", 86400},   {"000005", 5},    {"0", std::nullopt},
      {"86401", std::nullopt}, {"-5", std::nullopt}, {"5s", std::nullopt}, {"", std::nullopt},
      {"1e3", std::nullopt},   {" 5", std::nullopt}, {"9999999999999", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    const std::optional<seconds> got = seconds_argument(text);
    EXPECT_EQ(got ? std::optional<std::int64_t>(got->count()) : std::nullopt, expected) << "\"" << text << "\"";
  }
}

TEST_F(TrackerLoop, CheckpointOfAnEarlierRunBecomesItsRowExactlyOnce) {
  db::init_db();
  write_text(CHECKPOINT_PATH(),
             "{\"process_name\":\"code\",\"window_title\":\"old\",\"category\":\"" + WORK +
                 "\",\"started_at\":\"2026-03-09T22:10:00.250000\",\"duration_seconds\":1500}");
  const Row recovered{"code", "old", WORK, "2026-03-09T22:10:00.250000", 1500};
  run({{"firefox-esr", "y", 0s, [&](FakeClock& c) {
          // Recovered before the first sample, and the file is gone.
          EXPECT_EQ(activities(), std::vector<Row>{recovered});
          EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
          c.advance(5s);
        }}});
  run({{"firefox-esr", "z"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              recovered,
                              {"firefox-esr", "y", BROWSING, "2026-03-10T09:00:00", 5},
                              {"firefox-esr", "z", BROWSING, "2026-03-10T09:00:05", 5},
                          }));
}

TEST_F(TrackerLoop, CheckpointWhoseRowWasWrittenBeforeACrashIsNotWrittenAgain) {
  // Killed between writing the row and removing the checkpoint.
  db::init_db();
  db::insert_activity("code", std::string("old"), WORK, "2026-03-09T22:10:00", 1510);
  write_text(CHECKPOINT_PATH(),
             "{\"process_name\":\"code\",\"window_title\":\"old\",\"category\":\"" + WORK +
                 "\",\"started_at\":\"2026-03-09T22:10:00\",\"duration_seconds\":1500}");
  run({{"", ""}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"code", "old", WORK, "2026-03-09T22:10:00", 1510}}));
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
}

TEST_F(TrackerLoop, UnreadableCheckpointIsLoggedAndRemoved) {
  write_text(CHECKPOINT_PATH(), "{\"process_name\":");
  run({{"code", "x"}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"code", "x", WORK, "2026-03-10T09:00:00", 5}}));
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
  EXPECT_EQ(count_in_log(LOOP_FAILURE), 1);
}

TEST_F(TrackerLoop, RepeatedSamplerFailureIsLoggedAgainOnlyAfterASampleWorked) {
  Step fail{"", "", 5s, nullptr, true};
  run({fail, fail, fail, {"code", "x"}, fail, fail});
  EXPECT_EQ(count_in_log(SAMPLE_FAILURE), 2);
  // Failed samples leave the open segment open.
  EXPECT_EQ(activities(), (std::vector<Row>{{"code", "x", WORK, "2026-03-10T09:00:15", 15}}));
}

TEST_F(TrackerLoop, RealSleeperReturnsAsSoonAsTheStopFlagIsSet) {
  // Real clock and sleeper at a one-hour interval: only an interruptible wait
  // lets this return.
  class Once final : public platform::Sampler {
   public:
    explicit Once(Event& sampled) : sampled_(sampled) {}
    platform::WindowSample sample() override {
      sampled_.set();
      return {"code", "x"};
    }

   private:
    Event& sampled_;
  };
  Event sampled;
  Once sampler(sampled);
  std::thread stopper([&] {
    sampled.wait_for(minutes(5));
    stop.set();
  });
  NoIdleSource idle;
  run_tracker(3600, &stop, sampler, idle, system_clock(), real_sleeper());
  stopper.join();
  // Less than a second passed, so the segment is too short to write.
  EXPECT_TRUE(activities().empty());
}

TEST_F(TrackerLoop, FailingDatabasePreparationEndsTheRun) {
  fs::create_directory(db::DB_PATH());  // a folder where the database file belongs
  Script script(clock, stop, {{"code", "x"}});
  EXPECT_ANY_THROW(run_tracker(5, &stop, script, script, clock, script));
}

// --- Truthful time: away, locked, asleep, past midnight, faults -------------

const std::string MEDIA = "\u0631\u0633\u0627\u0646\u0647";  // "رسانه"
const std::string OTHER = std::string(DEFAULT_CATEGORY);

struct Scenario {
  const char* name;
  LocalDateTime start;
  std::vector<Step> steps;
  std::vector<Row> rows;
};

std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

class TruthfulTime : public TrackerLoop, public ::testing::WithParamInterface<Scenario> {
 protected:
  void SetUp() override {
    TrackerLoop::SetUp();
    write_text(categorizer::CATEGORIES_PATH(), "{\"code\": \"" + WORK + "\", \"firefox-esr\": \"" + BROWSING +
                                                   "\", \"vlc\": \"" + MEDIA + "\"}");
  }
};

TEST_P(TruthfulTime, WritesExactlyTheTimeSpentAtTheComputer) {
  clock.set_wall(GetParam().start);
  run(GetParam().steps);
  EXPECT_EQ(activities(), GetParam().rows);
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
}

INSTANTIATE_TEST_SUITE_P(
    Away, TruthfulTime,
    ::testing::Values(
        // Input stops at 12:01; the silence is noticed at 12:07 (threshold 5
        // minutes) and the segment ends at 12:01. Input returns at 13:00.
        Scenario{"lunch_break", at(2026, 3, 10, 12, 0, 0),
                 {active("code", 1min), active("code", 6min), silent("code", 53min), active("code", 1min)},
                 {{"code", "t", WORK, "2026-03-10T12:00:00", 60}, {"code", "t", WORK, "2026-03-10T13:00:00", 60}}},
        // Locked at 14:30:0x: away from the last pass that saw it unlocked,
        // though input came seconds before.
        Scenario{"lock_during_a_meeting", at(2026, 3, 10, 14, 0, 0),
                 {active("zoom", 30min), active("zoom", 5s), locked("zoom", 20min), locked("zoom", 10s),
                  active("zoom", 5s)},
                 {{"zoom", "t", OTHER, "2026-03-10T14:00:00", 1800}, {"zoom", "t", OTHER, "2026-03-10T14:50:15", 5}}},
        // Two hours of film without input count; the program that comes to the
        // front afterwards without input does not, and neither does a lock.
        Scenario{"film_without_input", at(2026, 3, 10, 20, 0, 0),
                 {active("vlc", 1h), silent("vlc", 1h), silent("code", 1min), silent("vlc", 10min), silent("vlc", 5s),
                  locked("vlc", 1h)},
                 {{"vlc", "t", MEDIA, "2026-03-10T20:00:00", 7200}, {"vlc", "t", MEDIA, "2026-03-10T22:01:00", 600}}},
        // Suspended from 17:10 to 08:00: the evening's segment ends at the
        // last sample before the gap, the morning's starts after resume.
        Scenario{"overnight_suspend", at(2026, 3, 10, 17, 0, 0),
                 {active("code", 10min), active("code", 0s, [](FakeClock& c) { c.suspend(14h + 50min); }),
                  active("code", 1min)},
                 {{"code", "t", WORK, "2026-03-10T17:00:00", 600}, {"code", "t", WORK, "2026-03-11T08:00:00", 60}}},
        Scenario{"past_midnight", at(2026, 3, 10, 23, 30, 0),
                 {active("vlc", 1h), active("vlc", 1h)},
                 {{"vlc", "t", MEDIA, "2026-03-10T23:30:00", 1800}, {"vlc", "t", MEDIA, "2026-03-11T00:00:00", 5400}}},
        // Two midnights within one segment (a film on a loop over two nights
        // would need them; the day in between is one row).
        Scenario{"two_midnights", at(2026, 3, 10, 23, 0, 0),
                 {active("vlc", 12h), active("vlc", 12h), active("vlc", 12h)},
                 {{"vlc", "t", MEDIA, "2026-03-10T23:00:00", 3600},
                  {"vlc", "t", MEDIA, "2026-03-11T00:00:00", 86400},
                  {"vlc", "t", MEDIA, "2026-03-12T00:00:00", 39600}}},
        // Clocks go forward at 02:00: 01:30 to 04:00 on the wall is 90 minutes.
        Scenario{"daylight_saving_change", at(2026, 3, 29, 1, 30, 0),
                 {active("code", 0s,
                         [](FakeClock& c) {
                           c.advance(30min);
                           c.jump_wall(1h);
                         }),
                  active("code", 1h), active("firefox-esr", 5s)},
                 {{"code", "t", WORK, "2026-03-29T01:30:00", 5400},
                  {"firefox-esr", "t", BROWSING, "2026-03-29T04:00:00", 5}}},
        // Input stops at 23:58 and the silence is noticed after midnight:
        // nothing of the new day is written.
        Scenario{"away_before_midnight_noticed_after", at(2026, 3, 10, 23, 50, 0),
                 {active("code", 8min), active("code", 10min), silent("code", 5s)},
                 {{"code", "t", WORK, "2026-03-10T23:50:00", 480}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(TrackerLoop, FailedWriteWaitsInTheCheckpointWhileTheNextSegmentOpensAtOnce) {
  std::string checkpoint_while_refused;
  run({{"code", "x", 5s, [](FakeClock& c) {
          sql("CREATE TRIGGER refuse BEFORE INSERT ON activities BEGIN SELECT RAISE(ABORT, 'refused'); END");
          c.advance(5s);
        }},
       {"firefox-esr", "y", 5s, [&](FakeClock& c) {
          checkpoint_while_refused = read_file(CHECKPOINT_PATH());
          c.advance(20s);
        }},
       {"firefox-esr", "y", 5s, [](FakeClock& c) {
          sql("DROP TRIGGER refuse");
          c.advance(5s);
        }},
       {"xterm", "z"}});
  // Each program keeps exactly its own time: 5 s, 25 s, 5 s.
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "x", WORK, "2026-03-10T09:00:00", 5},
                              {"firefox-esr", "y", BROWSING, "2026-03-10T09:00:05", 25},
                              {"xterm", "z", OTHER, "2026-03-10T09:00:30", 5},
                          }));
  EXPECT_NE(checkpoint_while_refused.find("\"pending\":[{\"process_name\":\"code\""), std::string::npos)
      << checkpoint_while_refused;
  EXPECT_NE(checkpoint_while_refused.find("\"duration_seconds\":5}"), std::string::npos);
  EXPECT_EQ(count_in_log("خطا در ذخیرهٔ بازهٔ فعالیت"), 1);
  EXPECT_FALSE(fs::exists(CHECKPOINT_PATH()));
}

TEST_F(TrackerLoop, BrokenRulesClassifyByTheLastGoodRulesAndAreLoggedOncePerRunOfFailures) {
  const std::string good = read_file(categorizer::CATEGORIES_PATH());
  auto breaks = [](FakeClock& c) {
    write_text(categorizer::CATEGORIES_PATH(), "{\"code\": \"x\",}");
    c.advance(5s);
  };
  auto repairs = [&](FakeClock& c) {
    write_text(categorizer::CATEGORIES_PATH(), good);
    c.advance(5s);
  };
  run({{"code", "a", 5s, breaks}, {"firefox-esr", "b"}, {"xterm", "c", 5s, repairs}, {"code", "d", 5s, breaks},
       {"firefox-esr", "e"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "a", WORK, "2026-03-10T09:00:00", 5},
                              {"firefox-esr", "b", BROWSING, "2026-03-10T09:00:05", 5},
                              {"xterm", "c", OTHER, "2026-03-10T09:00:10", 5},
                              {"code", "d", WORK, "2026-03-10T09:00:15", 5},
                              {"firefox-esr", "e", BROWSING, "2026-03-10T09:00:20", 5},
                          }));
  EXPECT_EQ(count_in_log("فایل قوانین دسته\u200cبندی خوانده نشد"), 2);
  EXPECT_EQ(count_in_log(LOOP_FAILURE), 0);
}

TEST_F(TrackerLoop, RulesBrokenFromTheStartLeaveEverythingUncategorised) {
  write_text(categorizer::CATEGORIES_PATH(), "{\"code\": ");
  run({{"code", "a"}, {"firefox-esr", "b"}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"code", "a", OTHER, "2026-03-10T09:00:00", 5},
                                            {"firefox-esr", "b", OTHER, "2026-03-10T09:00:05", 5}}));
}

TEST_F(TrackerLoop, SecondTrackerOnTheFolderEndsWithoutTouchingTheFirstsCheckpoint) {
  const std::string live = "{\"process_name\":\"code\",\"window_title\":\"x\",\"category\":\"" + WORK +
                           "\",\"started_at\":\"2026-03-10T08:59:30\",\"duration_seconds\":30}";
  write_text(CHECKPOINT_PATH(), live);
  const std::unique_ptr<platform::FileLock> first = platform::try_lock_file(TRACKER_LOCK_PATH());
  ASSERT_TRUE(first);
  Script script(clock, stop, {{"firefox-esr", "y"}});
  try {
    run_tracker(5, &stop, script, script, clock, script);
    ADD_FAILURE() << "the second tracker ran";
  } catch (const TrackerBusy& e) {
    EXPECT_NE(std::string(e.what()).find("another Orvanta tracker"), std::string::npos);
  }
  EXPECT_EQ(read_file(CHECKPOINT_PATH()), live);
  EXPECT_TRUE(tracker_health().busy);
}

TEST_F(TrackerLoop, CheckpointOfASegmentPastMidnightHoldsOneRowPerDay) {
  clock.set_wall(at(2026, 3, 10, 23, 59, 0));
  std::string seen;
  run({{"vlc", "x", 0s, [](FakeClock& c) { c.advance(2min); }},
       {"vlc", "x", 0s, [&](FakeClock& c) {
          seen = read_file(CHECKPOINT_PATH());
          c.advance(5s);
        }}});
  // A crash now would give back both days' rows.
  const json j = json::parse(seen);
  EXPECT_EQ(j["started_at"], "2026-03-11T00:00:00");
  EXPECT_EQ(j["duration_seconds"], 60);
  ASSERT_EQ(j["pending"].size(), 1u);
  EXPECT_EQ(j["pending"][0]["started_at"], "2026-03-10T23:59:00");
  EXPECT_EQ(j["pending"][0]["duration_seconds"], 60);
  // And a later run writes them, each once.
  const std::vector<Row> written = activities();
  sql("DELETE FROM activities");
  write_text(CHECKPOINT_PATH(), seen);
  run({{"", ""}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"vlc", "x", OTHER, "2026-03-10T23:59:00", 60},
                                            {"vlc", "x", OTHER, "2026-03-11T00:00:00", 60}}));
  EXPECT_EQ(written.size(), 2u);
}

// A browser session is split by title only where a title rule reaches the
// browser and the new title changes the category; other programs and title
// changes that keep the category stay one segment.
TEST_F(TrackerLoop, TitleRulesSplitASessionOnlyWhenTheCategoryChanges) {
  write_text(title_rules::TITLE_RULES_PATH(),
             R"([{"pattern": "github", "program": "firefox-esr", "category": ")" + WORK + R"("}])");
  run({{"firefox-esr", "news"},
       {"firefox-esr", "more news"},
       {"firefox-esr", "PR #12 · GitHub"},
       {"firefox-esr", "Issues · GitHub"},
       {"code", "a.cpp"},
       {"code", "github notes"},
       {"firefox-esr", "weather"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"firefox-esr", "news", BROWSING, "2026-03-10T09:00:00", 10},
                              {"firefox-esr", "PR #12 \u00b7 GitHub", WORK, "2026-03-10T09:00:10", 10},
                              {"code", "a.cpp", WORK, "2026-03-10T09:00:20", 10},
                              {"firefox-esr", "weather", BROWSING, "2026-03-10T09:00:30", 5},
                          }));
}

TEST_F(TrackerLoop, WithoutTitleRulesATitleChangeNeverSplits) {
  write_text(title_rules::TITLE_RULES_PATH(), "[]");
  run({{"firefox-esr", "news"}, {"firefox-esr", "PR · GitHub"}, {"firefox-esr", "mail"}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"firefox-esr", "news", BROWSING, "2026-03-10T09:00:00", 15}}));
}

// A program the user keeps out ends the open segment and its own time is
// stored nowhere; titles kept out (by program, or a private window's) are
// stored empty while the time is kept.
TEST_F(TrackerLoop, PrivacyChoicesKeepTimeAndTitlesOutOfTheDatabase) {
  write_text(settings::SETTINGS_PATH(),
             R"({"never_record_programs": ["KeePassXC"], "never_store_title_programs": ["thunderbird"]})");
  run({{"code", "a.cpp", 5s},
       {"keepassxc", "Passwords.kdbx", 5s},
       {"keepassxc", "Bank entry", 5s},
       {"code", "a.cpp", 5s},
       {"thunderbird", "Re: salary review", 5s},
       {"firefox-esr", "Secret search — Mozilla Firefox Private Browsing", 5s},
       {"xterm", "حالت خصوصی", 5s}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "a.cpp", WORK, "2026-03-10T09:00:00", 5},
                              {"code", "a.cpp", WORK, "2026-03-10T09:00:15", 5},
                              {"thunderbird", "", std::string(DEFAULT_CATEGORY), "2026-03-10T09:00:20", 5},
                              {"firefox-esr", "", BROWSING, "2026-03-10T09:00:25", 5},
                              {"xterm", "", std::string(DEFAULT_CATEGORY), "2026-03-10T09:00:30", 5},
                          }));
  EXPECT_TRUE(sql("SELECT process_name, window_title, category, started_at, duration_seconds FROM activities "
                  "WHERE lower(process_name) = 'keepassxc' OR window_title LIKE '%Private%'")
                  .empty());
}

TEST_F(TrackerLoop, PrivateWindowTitlesAreKeptWhenTheUserAllowsIt) {
  write_text(settings::SETTINGS_PATH(), R"({"hide_private_window_titles": false})");
  run({{"firefox-esr", "Mozilla Firefox Private Browsing"}});
  EXPECT_EQ(activities(), (std::vector<Row>{{"firefox-esr", "Mozilla Firefox Private Browsing", BROWSING,
                                             "2026-03-10T09:00:00", 5}}));
}

// Orvanta's own window is time spent looking at the record: like a gap, it
// ends the open segment and opens none, so it reaches neither the totals
// nor the streak.
TEST_F(TrackerLoop, OwnWindowIsAGapThatEndsTheOpenSegment) {
  const std::string DASHBOARD = "\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627";  // "اوروانتا"
  run({{"code", "a.cpp", 5s},
       {"orvanta", "Orvanta", 5s},
       {"orvanta", "Orvanta", 5s},
       {"code", "a.cpp", 5s},
       {"Orvanta.exe", "Orvanta", 5s},
       {"msedge.exe", DASHBOARD, 5s},
       {"chrome.exe", DASHBOARD, 5s},
       {"firefox-esr", "news", 5s}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "a.cpp", WORK, "2026-03-10T09:00:00", 5},
                              {"code", "a.cpp", WORK, "2026-03-10T09:00:15", 5},
                              {"firefox-esr", "news", BROWSING, "2026-03-10T09:00:35", 5},
                          }));
}

// Only the program itself and the dashboard's app window are its own: a
// browser's ordinary window adds its name to the title, and other programs
// may show the name anywhere.
TEST(OwnWindow, RecognisesTheProgramAndTheDashboardAppWindowOnly) {
  const std::string DASHBOARD = "\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627";
  const struct {
    const char* process;
    std::string title;
    bool own;
  } cases[] = {
      {"orvanta", "Orvanta", true},
      {"orvanta.exe", "", true},
      {"ORVANTA.EXE", "Orvanta", true},
      {"msedge.exe", DASHBOARD, true},
      {"chrome.exe", DASHBOARD, true},
      {"msedge.exe", DASHBOARD + " - Microsoft Edge", false},
      {"chrome.exe", DASHBOARD + " - Google Chrome", false},
      {"firefox-esr", DASHBOARD, false},
      {"orvanta-tracker", "", false},
      {"orvanta-test-window.exe", "Orvanta", false},
      {"code", "orvanta - Code", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.process) + " / " + c.title);
    EXPECT_EQ(is_own_window({c.process, c.title}), c.own);
  }
}

}  // namespace
}  // namespace orvanta::core
