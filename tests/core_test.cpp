// The tracker loop driven by a scripted sampler, a fake clock and a sleeper
// that moves that clock: no real window system and no real waiting.
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <functional>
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

const std::string WORK = "\u06a9\u0627\u0631";        // "کار"
const std::string BROWSING = "\u0648\u0628\u06af\u0631\u062f\u06cc";  // "وبگردی"
const std::string LOOP_FAILURE = "خطای غیرمنتظره در حلقه\u200cی ردیابی، ادامه می\u200cده";
const std::string SAMPLE_FAILURE = "خطا در خواندن پنجره فعال";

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
};

// Sampler and sleeper in one: each sample takes the next step, each sleep
// plays the step's time; after the last step the stop flag is set.
class Script final : public platform::Sampler, public Sleeper {
 public:
  Script(FakeClock& clock, Event& stop, std::vector<Step> steps)
      : clock_(clock), stop_(stop), steps_(std::move(steps)) {}

  platform::WindowSample sample() override {
    const Step& s = steps_.at(next_);
    if (s.fail) throw std::runtime_error("the display went away");
    return {s.process, s.title};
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
    run_tracker(5, &stop, *script_, clock, *script_);
    return *script_;
  }

  FakeClock clock{at(2026, 3, 10, 9, 0, 0)};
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

TEST_F(TrackerLoop, FailedClassificationWritesNothingAndTheSwitchHappensAtTheNextPass) {
  const std::string good = read_file(categorizer::CATEGORIES_PATH());
  run({{"code", "x", 5s, [](FakeClock& c) {
          write_text(categorizer::CATEGORIES_PATH(), "{\"code\": ");
          c.advance(5s);
        }},
       {"firefox-esr", "y", 5s, [&](FakeClock& c) {
          EXPECT_TRUE(activities().empty());
          write_text(categorizer::CATEGORIES_PATH(), good);
          c.advance(5s);
        }},
       {"firefox-esr", "y"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "x", WORK, "2026-03-10T09:00:00", 10},
                              {"firefox-esr", "y", BROWSING, "2026-03-10T09:00:10", 5},
                          }));
  EXPECT_EQ(count_in_log(LOOP_FAILURE), 1);
}

TEST_F(TrackerLoop, FailedInsertKeepsTheSegmentOpenAndWritesItLongerNextPass) {
  run({{"code", "x", 5s, [](FakeClock& c) {
          sql("CREATE TRIGGER refuse BEFORE INSERT ON activities BEGIN SELECT RAISE(ABORT, 'refused'); END");
          c.advance(5s);
        }},
       {"firefox-esr", "y", 5s, [](FakeClock& c) {
          sql("DROP TRIGGER refuse");
          c.advance(5s);
        }},
       {"firefox-esr", "y"}});
  EXPECT_EQ(activities(), (std::vector<Row>{
                              {"code", "x", WORK, "2026-03-10T09:00:00", 10},
                              {"firefox-esr", "y", BROWSING, "2026-03-10T09:00:10", 5},
                          }));
  EXPECT_EQ(count_in_log(LOOP_FAILURE), 1);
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

TEST_F(TrackerLoop, SuspendMovesOnlyTheWallClockAndAddsNothing) {
  run({{"code", "x", 0s, [](FakeClock& c) {
          c.advance(3s);
          c.jump_wall(hours(8));  // a night of suspend: the monotonic clock stood still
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
  run_tracker(3600, &stop, sampler);
  stopper.join();
  // Less than a second passed, so the segment is too short to write.
  EXPECT_TRUE(activities().empty());
}

TEST_F(TrackerLoop, FailingDatabasePreparationEndsTheRun) {
  fs::create_directory(db::DB_PATH());  // a folder where the database file belongs
  Script script(clock, stop, {{"code", "x"}});
  EXPECT_ANY_THROW(run_tracker(5, &stop, script, clock, script));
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

}  // namespace
}  // namespace orvanta::core
