// Corrections of the record on a small seeded database, compared row by row:
// re-applying the rules, fixes by hand, deletions, their undo, the programs
// without a rule, and that a deletion killed half-way is all or nothing.
#include "corrections.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "baseline_reports.h"
#include "categorizer.h"
#include "core.h"
#include "db.h"
#include "test_support.h"
#include "title_rules.h"

namespace orvanta::corrections {
namespace {

namespace fs = std::filesystem;

const std::string WORK = "\u06a9\u0627\u0631";                       // کار
const std::string CHAT = "\u06af\u0641\u062a\u06af\u0648";           // گفتگو
const std::string BROWSER = "\u0645\u0631\u0648\u0631\u06af\u0631";  // مرورگر
const std::string PROGRAMMING = "\u0628\u0631\u0646\u0627\u0645\u0647\u200c\u0646\u0648\u06cc\u0633\u06cc";
const std::string NONE(DEFAULT_CATEGORY);

struct Row {
  std::int64_t id;
  std::string process_name, window_title, category, started_at;
  std::int64_t duration_seconds;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.id << ", " << r.process_name << ", " << r.window_title << ", " << r.category << ", "
            << r.started_at << ", " << r.duration_seconds << "}";
}

std::int64_t scalar(const std::string& statement) {
  sqlite3* db = nullptr;
  sqlite3_open(db::DB_PATH().string().c_str(), &db);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  const std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

void exec(const std::string& statement) {
  sqlite3* db = nullptr;
  sqlite3_open(db::DB_PATH().string().c_str(), &db);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (const Segment& s : segments(Period{"0000-01-01", "9999-12-31"}, 1000)) {
    out.push_back({s.id, s.process_name, s.window_title.value_or("<null>"), s.category, s.started_at,
                   s.duration_seconds});
  }
  std::reverse(out.begin(), out.end());  // oldest first
  return out;
}

class Corrections : public orvanta::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    write(categorizer::CATEGORIES_PATH(),
          R"({"firefox": ")" + BROWSER + R"(", "code": ")" + PROGRAMMING + R"("})");
    db::init_db();
    db::insert_activity("firefox", "GitHub - PR 7", BROWSER, "2026-03-09T09:00:00", 600);
    db::insert_activity("firefox", "YouTube - music", BROWSER, "2026-03-10T10:00:00", 300);
    db::insert_activity("code", "main.cpp", PROGRAMMING, "2026-03-10T11:00:00", 1200);
    db::insert_activity("slack", "general", NONE, "2026-03-10T12:00:00", 400);
    db::insert_activity("firefox", "GitHub - issues", BROWSER, "2026-03-11T09:00:00", 200);
    db::insert_activity("Slack", std::nullopt, NONE, "2026-03-11T10:00:00", 100);
    db::insert_activity(std::string(core::UNKNOWN_PROCESS), "", NONE, "2026-03-11T11:00:00", 50);
  }
  static void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }
  static Period days(const char* first, const char* last) { return period_of(json(first), json(last)); }

  const std::vector<Row> seeded = {
      {1, "firefox", "GitHub - PR 7", BROWSER, "2026-03-09T09:00:00", 600},
      {2, "firefox", "YouTube - music", BROWSER, "2026-03-10T10:00:00", 300},
      {3, "code", "main.cpp", PROGRAMMING, "2026-03-10T11:00:00", 1200},
      {4, "slack", "general", NONE, "2026-03-10T12:00:00", 400},
      {5, "firefox", "GitHub - issues", BROWSER, "2026-03-11T09:00:00", 200},
      {6, "Slack", "<null>", NONE, "2026-03-11T10:00:00", 100},
      {7, std::string(core::UNKNOWN_PROCESS), "", NONE, "2026-03-11T11:00:00", 50},
  };
};

// One period rule for the reports and every correction: real dates in order,
// at most 3,660 days, and a last day of 9999-12-31 still holds its segments.
TEST_F(Corrections, PeriodsAreTwoValidDatesInOrderAndAtMostTenYears) {
  for (const auto& [first, last] : std::vector<std::pair<json, json>>{
           {"2026-3-1", "2026-03-02"}, {"2026-02-30", "2026-03-01"}, {20260301, "2026-03-02"},
           {nullptr, nullptr}, {"2026-03-02", "2026-03-01"}, {"2026-03-01T00", "2026-03-02"},
           {"0001-01-01", "9999-12-31"}, {"2016-03-01", "2026-03-10"}}) {
    EXPECT_THROW(period_of(first, last), std::invalid_argument) << first << " " << last;
  }
  EXPECT_NO_THROW(period_of(json("2016-03-15"), json("2026-03-10")));
  db::insert_activity("code", "late", PROGRAMMING, "9999-12-31T23:59:00", 30);
  EXPECT_EQ(segments(days("9999-12-30", "9999-12-31"), 10).size(), 1u);
  EXPECT_EQ(segments(days("2026-03-10", "2026-03-10"), 10).size(), 3u);
  EXPECT_EQ(preview(days("9999-12-31", "9999-12-31"), [](const Segment&) { return std::optional<std::string>("x"); })
                .segments,
            1);
}

TEST_F(Corrections, ReapplyPreviewsAppliesAndUndoesOnlyWithinThePeriod) {
  title_rules::save_rules(json::parse(R"([{"pattern": "github", "category": ")" + WORK + R"("}])"));
  write(categorizer::CATEGORIES_PATH(), R"({"firefox": ")" + BROWSER + R"(", "code": ")" + PROGRAMMING +
                                            R"(", "slack": ")" + CHAT + R"("})");
  const auto decide = reapply_rules(classifier::Classifier::current());
  const Period period = days("2026-03-10", "2026-03-11");

  const Change preview_change = preview(period, decide);
  EXPECT_EQ(preview_change.segments, 3);
  EXPECT_EQ(preview_change.seconds, 700);
  EXPECT_EQ(rows(), seeded);

  const Change applied = corrections::apply(period, decide);
  EXPECT_EQ(applied.segments, 3);
  EXPECT_EQ(applied.seconds, 700);
  std::vector<Row> expected = seeded;
  expected[3].category = CHAT;
  expected[4].category = WORK;
  expected[5].category = CHAT;
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(preview(period, decide).segments, 0);
  EXPECT_EQ(undo_state()["category_change"]["segments"], 3);

  // A segment changed again since is left as the user made it.
  exec("UPDATE activities SET category = 'hand' WHERE id = 5");
  const Change undone = undo_category_change();
  EXPECT_EQ(undone.segments, 2);
  EXPECT_EQ(undone.seconds, 500);
  expected = seeded;
  expected[4].category = "hand";
  EXPECT_EQ(rows(), expected);
  EXPECT_TRUE(undo_state()["category_change"].is_null());
  EXPECT_EQ(undo_category_change().segments, 0);
  // An apply that changes nothing leaves nothing to undo.
  EXPECT_EQ(corrections::apply(period, set_matching("nobody", "", "x")).segments, 0);
  EXPECT_TRUE(undo_state()["category_change"].is_null());
}

TEST_F(Corrections, HandFixesOfOneSegmentAndOfAMatchAreUndoneLatestFirst) {
  const auto one = set_segment_category(3, WORK);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->seconds, 1200);
  EXPECT_FALSE(set_segment_category(99, WORK));

  const Period period = days("2026-03-09", "2026-03-11");
  const auto match = set_matching("FireFox", "GITHUB", WORK);
  EXPECT_EQ(preview(period, match).segments, 2);
  const Change changed = corrections::apply(period, match);
  EXPECT_EQ(changed.segments, 2);
  EXPECT_EQ(changed.seconds, 800);
  std::vector<Row> expected = seeded;
  expected[0].category = WORK;
  expected[2].category = WORK;
  expected[4].category = WORK;
  EXPECT_EQ(rows(), expected);

  // Only the latest change is kept for undo: the single segment stays fixed.
  EXPECT_EQ(undo_category_change().segments, 2);
  expected[0].category = BROWSER;
  expected[4].category = BROWSER;
  EXPECT_EQ(rows(), expected);

  // Every segment of a program, whatever its title (a null title too).
  corrections::apply(period, set_matching("slack", "", CHAT));
  EXPECT_EQ(rows()[3].category, CHAT);
  EXPECT_EQ(rows()[5].category, CHAT);
}

TEST_F(Corrections, DeletionsAreUndoneWithTheirOwnIdsLatestOnly) {
  EXPECT_EQ(delete_segment(2).seconds, 300);
  EXPECT_EQ(delete_segment(2).segments, 0);
  const Change removed = delete_period(days("2026-03-10", "2026-03-10"));
  EXPECT_EQ(removed.segments, 2);
  EXPECT_EQ(removed.seconds, 1600);
  std::vector<Row> expected = {seeded[0], seeded[4], seeded[5], seeded[6]};
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(undo_state()["deletion"]["segments"], 2);

  const Change restored = undo_deletion();
  EXPECT_EQ(restored.segments, 2);
  expected = {seeded[0], seeded[2], seeded[3], seeded[4], seeded[5], seeded[6]};
  EXPECT_EQ(rows(), expected);
  EXPECT_EQ(undo_deletion().segments, 0);
  // The tracker's next row still gets a new id.
  db::insert_activity("x", "y", NONE, "2026-03-12T00:00:00", 1);
  EXPECT_EQ(scalar("SELECT MAX(id) FROM activities"), 8);
}

// Every row of the activities table, ids and all, in id order.
std::vector<std::string> whole_table() {
  sqlite3* db = nullptr;
  sqlite3_open(db::DB_PATH().string().c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id || '|' || process_name || '|' || ifnull(window_title, '<null>') || '|' || category "
                     "|| '|' || started_at || '|' || duration_seconds FROM activities ORDER BY id",
                     -1, &st, nullptr);
  std::vector<std::string> out;
  while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// For random histories: a change of category then its undo, and a deletion
// then its undo, give the table back exactly, ids included. Also when a
// change is interrupted at a random segment (its decision fails there, which
// leaves the batches committed before it, as a kill would) and run again:
// the run again extends the interrupted record, and an interrupted change
// never takes away the undo of the change before it.
TEST_F(Corrections, ChangesAndUndoGiveTheTableBackExactlyAlsoWhenInterrupted) {
  std::mt19937 rng(20261217);
  const std::vector<std::string> programs = {"code", "firefox", "slack", "Slack", "xterm", "gimp"};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int n = 300 + static_cast<int>(rng() % 2500);
    // One statement: a connection per row would take most of the test's time.
    std::string insert = "DELETE FROM activities; INSERT INTO activities (process_name, window_title, category, "
                         "started_at, duration_seconds) VALUES ";
    for (int i = 0; i < n; ++i) {
      char started[32];
      std::snprintf(started, sizeof started, "2026-03-%02uT%02u:%02u:%02u", static_cast<unsigned>(1 + rng() % 20),
                    static_cast<unsigned>(rng() % 24), static_cast<unsigned>(rng() % 60),
                    static_cast<unsigned>(rng() % 60));
      const std::string title = rng() % 5 ? "'t" + std::to_string(rng() % 40) + "'" : "NULL";
      insert += std::string(i ? "," : "") + "('" + programs[rng() % programs.size()] + "', " + title + ", 'c" +
                std::to_string(rng() % 4) + "', '" + started + "', " + std::to_string(1 + rng() % 900) + ")";
    }
    exec(insert);
    const Period period = period_of(json("2026-03-0" + std::to_string(1 + rng() % 5)),
                                    json("2026-03-1" + std::to_string(rng() % 10)));
    const auto first = [](const Segment& s) { return std::optional<std::string>("first:" + s.process_name); };
    const auto second = [](const Segment& s) {
      return std::optional<std::string>(s.window_title ? "second:" + *s.window_title : "second");
    };
    auto interrupted = [&](const Decision& decide) {
      const int64_t stop_at = static_cast<int64_t>(rng() % static_cast<unsigned>(n / 2 + 1));
      auto seen = std::make_shared<int64_t>(0);
      return [=](const Segment& s) {
        if ((*seen)++ == stop_at) throw std::runtime_error("killed");
        return decide(s);
      };
    };
    const std::vector<std::string> before = whole_table();

    corrections::apply(period, first);
    const std::vector<std::string> after_first = whole_table();
    // Interrupted, then undone: the first change's undo is still there.
    try {
      corrections::apply(period, interrupted(second));
    } catch (const std::runtime_error&) {
    }
    undo_category_change();
    EXPECT_EQ(whole_table(), after_first);
    undo_category_change();
    EXPECT_EQ(whole_table(), before);
    EXPECT_TRUE(undo_state()["category_change"].is_null());

    // Interrupted, run again, undone in one step.
    corrections::apply(period, first);
    try {
      corrections::apply(period, interrupted(second));
    } catch (const std::runtime_error&) {
    }
    corrections::apply(period, second);
    undo_category_change();
    EXPECT_EQ(whole_table(), after_first);
    EXPECT_TRUE(undo_state()["category_change"].is_null());
    undo_category_change();  // nothing left: changes nothing
    EXPECT_EQ(whole_table(), after_first);

    delete_period(period);
    undo_deletion();
    EXPECT_EQ(whole_table(), after_first);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM correction_rows"), 0);
  }
}

TEST_F(Corrections, UnclassifiedProgramsOfThePeriodWithTheirTime) {
  const auto rules = classifier::Classifier::current();
  const auto found = unclassified(days("2026-03-09", "2026-03-11"), *rules);
  ASSERT_EQ(found.size(), 1u);  // "slack" and "Slack" share one rule; the unknown process is left out
  EXPECT_EQ(found[0].seconds, 500);
  EXPECT_EQ(found[0].segments, 2);
  EXPECT_TRUE(unclassified(days("2026-03-09", "2026-03-09"), *rules).empty());
}

#ifndef _WIN32
// A deletion killed at any moment leaves, once the next start has finished
// what was under way, either every segment of the period or none of them
// (and then the undo record of all of them).
TEST_F(Corrections, DeletionKilledHalfWayIsAllOrNothing) {
  const std::int64_t N = 40000;
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(N) +
       ") INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds) "
       "SELECT 'p' || (i % 7), 'title ' || i, 'c', '2026-04-01T' || printf('%02d:%02d:%02d', i / 3600 % 24, "
       "i / 60 % 60, i % 60), 1 FROM n");
  const std::int64_t total = scalar("SELECT COUNT(*) FROM activities");
  int interrupted = 0;
  for (int delay_ms : {1, 3, 6, 10, 15, 25, 40, 60, 90, 130}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        delete_period(period_of(json("2026-04-01"), json("2026-04-01")));
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++interrupted;
    finish_interrupted();  // what the next start does
    const std::int64_t left = scalar("SELECT COUNT(*) FROM activities WHERE started_at LIKE '2026-04-01%'");
    EXPECT_TRUE(left == N || left == 0) << "after " << delay_ms << " ms: " << left << " left";
    if (left == 0) {
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM correction_rows"), N);
      EXPECT_EQ(undo_deletion().segments, N);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), total);
  }
  EXPECT_GT(interrupted, 0) << "no deletion was interrupted; the test proved nothing";
}
#endif

}  // namespace
}  // namespace orvanta::corrections

namespace orvanta::corrections {
namespace {

// The period reports keep each day's totals between calls: after every kind
// of change to the rows they still give what the plain statements give.
TEST_F(Corrections, PeriodReportsFollowEveryChangeOfTheRows) {
  // An empty title and no title both count as untitled (null) in the report.
  const auto untitled_as_null = [](json report) {
    for (json& program : report["programs"]) {
      for (json& title : program["titles"]) {
        if (title["window_title"] == "") title["window_title"] = nullptr;
      }
    }
    return report;
  };
  const auto same_as_plain = [&](const std::string& after) {
    SCOPED_TRACE(after);
    for (const auto& [first, last] : std::vector<std::pair<std::string, std::string>>{
             {"2026-03-09", "2026-03-11"}, {"2026-03-10", "2026-03-10"}, {"2026-03-01", "2026-03-31"},
             {"2020-01-01", "2029-12-31"}}) {  // the last too long to keep its days
      EXPECT_EQ(db::to_json(db::query_period(first, last)),
                untitled_as_null(db::to_json(baseline::period_report(db::DB_PATH(), first, last))));
      std::map<std::string, std::int64_t> categories;
      for (const auto& c : db::query_period_categories(first, last)) categories[c.category] = c.total_seconds;
      EXPECT_EQ(categories, baseline::category_totals_range(db::DB_PATH(), first, period_of(json(first), json(last)).until));
    }
  };
  same_as_plain("the seeded rows");
  corrections::apply(days("2026-03-09", "2026-03-11"), set_matching("firefox", "github", WORK));
  same_as_plain("a correction");
  undo_category_change();
  same_as_plain("its undo");
  set_segment_category(3, CHAT);
  same_as_plain("a hand fix of one segment");
  delete_period(days("2026-03-10", "2026-03-10"));
  same_as_plain("a deletion");
  undo_deletion();
  same_as_plain("its undo");
  // Another process (orvanta-tracker) adds a row to a day already read.
  exec("INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds) "
       "VALUES ('code', 'late.cpp', 'x', '2026-03-09T23:00:00', 77)");
  same_as_plain("a row added by another process");
  // A different file put in its place, with the same ids on other moments.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db::DB_PATH().string() + suffix);
  db::init_db();
  db::insert_activity("vlc", "film", CHAT, "2026-03-10T08:00:00", 900);
  same_as_plain("another database file");
}

}  // namespace
}  // namespace orvanta::corrections
