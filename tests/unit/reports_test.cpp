// The reports over recorded segments. The fast statements are checked against
// the plain statements (prefix patterns, whole-table reads, the day-by-day
// streak over a year of totals) on the same data, and against literal values.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <set>

#include "baseline_reports.h"
#include "db.h"
#include "test_support.h"

namespace orvanta::db {
namespace {

using orvanta::testing::at;
using orvanta::testing::FakeClock;
using namespace std::chrono;

const std::string UNCATEGORISED =
    "\xd8\xaf\xd8\xb3\xd8\xaa\xd9\x87\xe2\x80\x8c\xd8\xa8\xd9\x86\xd8\xaf\xdb\x8c\xe2\x80\x8c"
    "\xd9\x86\xd8\xb4\xd8\xaf\xd9\x87";
const std::string STUDY = "\xd9\x85\xd8\xb7\xd8\xa7\xd9\x84\xd8\xb9\xd9\x87";

struct Segment {
  std::string started_at;
  std::int64_t duration_seconds;
  std::string category = "Work";
  std::optional<std::string> window_title = "title";
  std::string process_name = "code";
};

// Writes many segments in one transaction (the tracker writes them one by one;
// the reports cannot tell the difference).
void insert_all(const std::vector<Segment>& segments) {
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(DB_PATH().string().c_str(), &conn), SQLITE_OK);
  sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn,
                     "INSERT INTO activities (process_name, window_title, category, started_at, "
                     "duration_seconds) VALUES (?, ?, ?, ?, ?)",
                     -1, &stmt, nullptr);
  for (const auto& s : segments) {
    sqlite3_bind_text(stmt, 1, s.process_name.c_str(), -1, SQLITE_TRANSIENT);
    if (s.window_title) {
      sqlite3_bind_text(stmt, 2, s.window_title->c_str(), -1, SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(stmt, 2);
    }
    sqlite3_bind_text(stmt, 3, s.category.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, s.started_at.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 5, s.duration_seconds);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  ASSERT_EQ(sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
}

std::string key_of(year_month_day d, int offset = 0) { return date_key(add_days(d, offset)); }

template <typename Record>
json as_json(const std::vector<Record>& records) {
  json out = json::array();
  for (const auto& r : records) out.push_back(to_json(r));
  return out;
}

// Rows whose order key ties may come in any order: sorts each run of equal
// keys, so two lists match when they agree on content and on the key order.
json ties_sorted(json rows, const std::string& order_key) {
  auto begin = rows.begin();
  while (begin != rows.end()) {
    auto end = std::find_if(begin, rows.end(),
                            [&](const json& r) { return r[order_key] != (*begin)[order_key]; });
    std::sort(begin, end, [](const json& a, const json& b) { return a.dump() < b.dump(); });
    begin = end;
  }
  return rows;
}

// --- Data: a year and more of random days plus the rows at the edges ---------------

std::string stamp(year_month_day d, int hh, int mm, int ss, int micros = 0) {
  return timestamp_text(LocalDateTime{d, hours(hh) + minutes(mm) + seconds(ss) + microseconds(micros)});
}

const year_month_day MISSING_DAY = 2024y / December / 20;

std::vector<Segment> random_year(const std::vector<year_month_day>& anchors) {
  std::mt19937 rng(20240229);
  const std::vector<std::string> categories = {"Work", "work", "Browse", UNCATEGORISED, STUDY, "Zeta"};
  std::vector<Segment> out;
  for (auto d = year_month_day(2023y / November / 20); sys_days(d) <= sys_days(2025y / January / 15);
       d = add_days(d, 1)) {
    if (d == MISSING_DAY) continue;
    const unsigned n = rng() % 8;
    for (unsigned i = 0; i < n; ++i) {
      // One draw per statement, so the data does not depend on argument order.
      const int micros = rng() % 2 ? 0 : static_cast<int>(rng() % 1'000'000);
      const int hh = static_cast<int>(rng() % 24);
      const int mm = static_cast<int>(rng() % 60);
      const int ss = static_cast<int>(rng() % 60);
      const auto duration = static_cast<std::int64_t>(1 + rng() % 2400);
      const auto& category = categories[rng() % categories.size()];
      const bool untitled = rng() % 5 == 0;
      out.push_back({stamp(d, hh, mm, ss, micros), duration, category,
                     untitled ? std::nullopt : std::optional<std::string>("t")});
    }
    // A run of full days over the turn of the year (broken by the missing day).
    if (sys_days(d) >= sys_days(2024y / December / 1) && sys_days(d) <= sys_days(2025y / January / 3)) {
      out.push_back({stamp(d, 10, 0, 0), 3 * 3600, "Work"});
    }
  }
  for (const auto& t : anchors) {
    out.push_back({stamp(t, 0, 0, 0), 11, "Browse"});
    out.push_back({stamp(t, 23, 59, 59, 999999), 13, "Zeta"});
    out.push_back({stamp(add_days(t, -1), 23, 59, 0), 7200, "Work"});  // runs past midnight
    out.push_back({stamp(add_days(t, 1), 0, 0, 0), 17, "Work"});        // after today
    out.push_back({stamp(add_days(t, -6), 0, 0, 0), 19, STUDY});
    out.push_back({stamp(add_days(t, -7), 23, 59, 59, 999999), 23, STUDY});
    out.push_back({stamp(add_days(t, -13), 0, 0, 0), 29, "Browse"});
    out.push_back({stamp(add_days(t, -14), 23, 59, 59), 31, "Browse"});
    out.push_back({stamp(add_days(t, -364), 0, 0, 0), 37, "work"});
    out.push_back({stamp(add_days(t, -365), 23, 59, 59, 999999), 41, "work"});
  }
  return out;
}

class ReportsTest : public orvanta::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    init_db();
  }
};

TEST_F(ReportsTest, FastStatementsGiveTheSameRowsAsThePlainOnes) {
  const std::vector<year_month_day> anchors = {
      2024y / December / 31, 2025y / January / 1, 2025y / January / 3, 2024y / March / 1,
      2024y / February / 29, 2024y / January / 31, MISSING_DAY, 2026y / January / 1};
  insert_all(random_year(anchors));

  EXPECT_EQ(ties_sorted(as_json(query_all_raw()), "started_at"),
            ties_sorted(as_json(baseline::query_all_raw(DB_PATH())), "started_at"));
  EXPECT_EQ(get_known_categories(), baseline::get_known_categories(DB_PATH()));
  EXPECT_EQ(get_known_categories(), (std::vector<std::string>{"Browse", "Work", "Zeta", "work", STUDY}));

  for (const auto& today : anchors) {
    SCOPED_TRACE(date_key(today));
    FakeClock clock(LocalDateTime{today, hours(12)});
    EXPECT_EQ(ties_sorted(as_json(query_today(clock)), "total_seconds"),
              ties_sorted(as_json(baseline::query_today(DB_PATH(), today)), "total_seconds"));
    EXPECT_EQ(ties_sorted(as_json(query_today_raw(clock)), "started_at"),
              ties_sorted(as_json(baseline::query_today_raw(DB_PATH(), today)), "started_at"));
    for (int days : {7, 1, 30, 365, 0}) {
      SCOPED_TRACE(days);
      EXPECT_EQ(ties_sorted(as_json(query_last_n_days(days, clock)), "day"),
                ties_sorted(as_json(baseline::query_last_n_days(DB_PATH(), today, days)), "day"));
      EXPECT_EQ(get_daily_totals(days, clock), baseline::get_daily_totals(DB_PATH(), today, days));
    }
    EXPECT_EQ(_query_category_totals_range(key_of(today, -6), key_of(today, 1)),
              baseline::category_totals_range(DB_PATH(), key_of(today, -6), key_of(today, 1)));
    for (std::int64_t threshold : {1, 30, 60, 120, 180, 100000}) {
      SCOPED_TRACE(threshold);
      EXPECT_EQ(compute_streak(threshold, clock), baseline::compute_streak(DB_PATH(), today, threshold));
    }
    EXPECT_EQ(ties_sorted(as_json(get_week_comparison(clock)), "this_week_minutes"),
              ties_sorted(as_json(baseline::get_week_comparison(DB_PATH(), today, hours(12))), "this_week_minutes"));
  }
  // The run of full days ends at the missing day (2024-12-20).
  EXPECT_EQ(compute_streak(120, FakeClock(at(2025, 1, 3, 8))), 14);
  EXPECT_EQ(compute_streak(120, FakeClock(at(2024, 12, 31, 8))), 11);
}

// --- Literal values ------------------------------------------------------------------

// A period read while the table was empty keeps its days as empty: the first
// rows written after it (the first segment on a new computer) must show, as
// every later row does.
TEST_F(ReportsTest, APeriodReadOnAnEmptyTableShowsTheRowsWrittenAfter) {
  const std::string day = "2026-03-14";
  EXPECT_EQ(query_period(day, day).total_seconds, 0);
  insert_all({{day + "T09:00:00", 600}});
  EXPECT_EQ(query_period(day, day).total_seconds, 600);
  insert_all({{day + "T10:00:00", 300}});
  EXPECT_EQ(query_period(day, day).total_seconds, 900);
}

TEST_F(ReportsTest, NoActivityTodayGivesEmptyLists) {
  insert_all({{"2024-05-09T23:59:59.999999", 50}, {"2024-05-11T00:00:00", 50}});
  FakeClock clock(at(2024, 5, 10, 12));
  EXPECT_TRUE(query_today(clock).empty());
  EXPECT_TRUE(query_today_raw(clock).empty());
}

TEST_F(ReportsTest, ASegmentStartedAt2359CountsWhollyToItsDay) {
  insert_all({{"2024-05-09T23:59:00", 7200, "Work", "late"},
              {"2024-05-10T00:00:00", 60, "Browse", std::nullopt, "firefox"},
              {"2024-05-10T08:30:00.250000", 30, "Work", "", "code"}});
  FakeClock clock(at(2024, 5, 10, 9));
  EXPECT_EQ(as_json(query_today(clock)),
            json::parse(R"([{"category":"Browse","total_seconds":60},{"category":"Work","total_seconds":30}])"));
  EXPECT_EQ(as_json(query_today_raw(clock)), json::parse(R"([
      {"process_name":"code","window_title":"","category":"Work","started_at":"2024-05-10T08:30:00.250000","duration_seconds":30},
      {"process_name":"firefox","window_title":null,"category":"Browse","started_at":"2024-05-10T00:00:00","duration_seconds":60}])"));
  EXPECT_EQ(as_json(query_last_n_days(7, clock)), json::parse(R"([
      {"day":"2024-05-09","category":"Work","total_seconds":7200},
      {"day":"2024-05-10","category":"Browse","total_seconds":60},
      {"day":"2024-05-10","category":"Work","total_seconds":30}])"));
  EXPECT_EQ(get_daily_totals(365, clock),
            (std::map<std::string, std::int64_t>{{"2024-05-09", 7200}, {"2024-05-10", 90}}));
}

TEST_F(ReportsTest, LastSevenDaysCoverTodayAndTheSixBeforeAndLaterRows) {
  insert_all({{"2024-02-26T23:59:59.999999", 1},  // the day before the span
              {"2024-02-27T00:00:00", 2},         // first day of the span
              {"2024-03-04T23:59:59.999999", 3},  // today
              {"2024-03-05T00:00:00", 4}});       // after today: counted
  FakeClock clock(at(2024, 3, 4, 12));
  EXPECT_EQ(as_json(query_last_n_days(7, clock)), json::parse(R"([
      {"day":"2024-02-27","category":"Work","total_seconds":2},
      {"day":"2024-03-04","category":"Work","total_seconds":3},
      {"day":"2024-03-05","category":"Work","total_seconds":4}])"));
}

TEST_F(ReportsTest, KnownCategoriesAreDistinctSortedAndLeaveOutUncategorised) {
  insert_all({{"2024-01-01T10:00:00", 5, "work"},
              {"2024-01-02T10:00:00", 5, UNCATEGORISED},
              {"2024-01-03T10:00:00", 5, STUDY},
              {"2024-01-04T10:00:00", 5, "Work"},
              {"2024-01-05T10:00:00", 5, "work"},
              {"2024-01-06T10:00:00", 5, "Old rule gone"}});
  EXPECT_EQ(get_known_categories(),
            (std::vector<std::string>{"Old rule gone", "Work", "work", STUDY}));
}

TEST_F(ReportsTest, KnownCategoriesOfAnEmptyTableAreEmpty) {
  EXPECT_TRUE(get_known_categories().empty());
  insert_all({{"2024-01-02T10:00:00", 5, UNCATEGORISED}});
  EXPECT_TRUE(get_known_categories().empty());
}

TEST_F(ReportsTest, StreakCountsBackFromTodayWhileDaysReachTheThreshold) {
  insert_all({{"2024-03-01T09:00:00", 7200},    // today: 2 h
              {"2024-02-29T09:00:00", 10800},   // 3 h
              {"2024-02-28T09:00:00", 3600}});  // 1 h
  EXPECT_EQ(compute_streak(120, FakeClock(at(2024, 3, 1, 18))), 2);
  EXPECT_EQ(compute_streak(60, FakeClock(at(2024, 3, 1, 18))), 3);
}

// 2024-03-07 is a Thursday. Every day reaches two hours from Tuesday
// 02-27 on except Friday 03-01 (nothing) and today, which has half an hour
// so far; Friday 03-08 has two hours.
struct StreakCase {
  const char* name;
  LocalDateTime now;
  std::int64_t threshold_minutes;
  std::vector<weekday> rest_days;
  std::int64_t streak;
};

TEST_F(ReportsTest, StreakPassesOverTodayInProgressAndRestDays) {
  std::vector<Segment> days;
  for (auto d = year_month_day(2024y / February / 27); sys_days(d) <= sys_days(2024y / March / 8); d = add_days(d, 1)) {
    if (d == year_month_day(2024y / March / 1)) continue;
    days.push_back({stamp(d, 9, 0, 0), d == year_month_day(2024y / March / 7) ? 1800 : 7200});
  }
  insert_all(days);
  const StreakCase cases[] = {
      // Today's half hour neither counts nor breaks; the empty Friday does.
      {"morning before the threshold, no rest days", at(2024, 3, 7, 9, 30), 120, {}, 5},
      {"morning before the threshold, Friday a rest day", at(2024, 3, 7, 9, 30), 120, {Friday}, 8},
      {"today meets the threshold", at(2024, 3, 7, 9, 30), 30, {Friday}, 9},
      // Friday's own two hours do not count on a rest day; yesterday does.
      {"rest day today", at(2024, 3, 8, 10), 30, {Friday}, 9},
      {"rest day today after a short day", at(2024, 3, 8, 10), 120, {Friday}, 0},
      {"two rest days in the middle", at(2024, 3, 7, 9, 30), 120, {Friday, Saturday}, 7},
      {"every day a rest day", at(2024, 3, 7, 9, 30), 30, {Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday}, 0},
      {"nothing yet today and nothing before", at(2024, 3, 20, 8), 120, {Friday}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compute_streak(c.threshold_minutes, FakeClock(c.now), c.rest_days), c.streak);
  }
}

TEST_F(ReportsTest, StreakCrossesMonthAndYearAndStopsAtAMissingDay) {
  insert_all({{"2025-01-02T00:00:00", 3600},
              {"2025-01-02T23:59:59.5", 3600},
              {"2025-01-01T12:00:00", 7200},
              {"2024-12-31T23:59:00", 7200},
              {"2024-12-30T10:00:00", 7200},
              // 2024-12-29 has no rows
              {"2024-12-28T10:00:00", 7200},
              {"2025-01-03T10:00:00", 7200}});  // after today: does not help
  EXPECT_EQ(compute_streak(120, FakeClock(at(2025, 1, 2, 23, 59, 59))), 4);
}

TEST_F(ReportsTest, StreakNeverExceedsAYear) {
  std::vector<Segment> every_day;
  for (auto d = year_month_day(2023y / January / 1); sys_days(d) <= sys_days(2024y / June / 1); d = add_days(d, 1)) {
    every_day.push_back({stamp(d, 9, 0, 0), 7200});
  }
  insert_all(every_day);
  FakeClock clock(at(2024, 6, 1, 20));
  EXPECT_EQ(compute_streak(120, clock), 365);
  // A threshold of zero or less is reached by every day, even without rows.
  EXPECT_EQ(compute_streak(0, FakeClock(at(2030, 1, 1))), 365);
  EXPECT_EQ(compute_streak(-5, clock), 365);
  // Thresholds too large to express in seconds are never reached.
  EXPECT_EQ(compute_streak(std::numeric_limits<std::int64_t>::max(), clock), 0);
  EXPECT_EQ(compute_streak(std::numeric_limits<std::int64_t>::min(), clock), 365);
}

TEST_F(ReportsTest, WeekComparisonRoundsHalvesToEven) {
  // Today 2025-01-03: this week 2024-12-28 .. 2025-01-03, last week 2024-12-21 .. 2024-12-27.
  insert_all({
      {"2024-12-28T00:00:00", 150, "A"},            // 2.5 min -> 2, nothing before
      {"2025-01-03T23:59:59.999999", 90, "B"},      // 1.5 min -> 2
      {"2024-12-30T10:00:00", 30, "C"},             // 0.5 min -> 0
      {"2024-12-26T23:59:59.999999", 120, "D"},     // only last week
      {"2025-01-04T00:00:00", 600, "D"},            // after today: no week
      {"2024-12-20T23:59:59", 600, "D"},            // before last week
      {"2024-12-29T10:00:00", 201, "E"}, {"2024-12-21T00:00:00", 200, "E"},  // +0.5 % -> 0
      {"2024-12-29T10:00:00", 203, "F"}, {"2024-12-22T00:00:00", 200, "F"},  // +1.5 % -> 2
      {"2024-12-29T10:00:00", 205, "G"}, {"2024-12-22T00:00:00", 200, "G"},  // +2.5 % -> 2
      {"2024-12-29T10:00:00", 199, "H"}, {"2024-12-22T00:00:00", 200, "H"},  // -0.5 % -> 0
      {"2024-12-29T10:00:00", 197, "I"}, {"2024-12-22T00:00:00", 200, "I"},  // -1.5 % -> -2
      {"2024-12-29T10:00:00", 2730, "J"},                                     // 45.5 min -> 46
  });
  EXPECT_EQ(ties_sorted(as_json(get_week_comparison(FakeClock(at(2025, 1, 3, 12)))), "this_week_minutes"),
            json::parse(R"([
      {"category":"J","this_week_minutes":46,"last_week_minutes":0,"percent_change":null},
      {"category":"E","this_week_minutes":3,"last_week_minutes":3,"percent_change":0},
      {"category":"F","this_week_minutes":3,"last_week_minutes":3,"percent_change":2},
      {"category":"G","this_week_minutes":3,"last_week_minutes":3,"percent_change":2},
      {"category":"H","this_week_minutes":3,"last_week_minutes":3,"percent_change":0},
      {"category":"I","this_week_minutes":3,"last_week_minutes":3,"percent_change":-2},
      {"category":"A","this_week_minutes":2,"last_week_minutes":0,"percent_change":null},
      {"category":"B","this_week_minutes":2,"last_week_minutes":0,"percent_change":null},
      {"category":"C","this_week_minutes":0,"last_week_minutes":0,"percent_change":null},
      {"category":"D","this_week_minutes":0,"last_week_minutes":2,"percent_change":-100}])"));
}

// A period so far against the same stretch of the one before: the earlier
// period's last day counts up to the same time of day, a segment running
// over that time up to it.
struct CutCase {
  const char* name;
  const char* first;
  const char* last;
  microseconds until;
  const char* totals;  // as JSON
};

TEST_F(ReportsTest, PeriodCategoriesUntilCutTheLastDayAtTheSameMoment) {
  insert_all({{"2024-02-28T10:00:00", 600, "Work"},            // before every span's last day
              {"2024-02-29T08:00:00", 3600, "Work"},           // 08:00-09:00
              {"2024-02-29T09:30:00.500000", 3600, "Browse"},  // 09:30:00.5-10:30:00.5
              {"2024-02-29T10:30:00", 60, "Chat"},             // starts at the cut
              {"2024-02-29T23:00:00", 600, "Work"},
              {"2024-03-01T01:00:00", 900, "Work"}});          // after every span
  const CutCase cases[] = {
      {"day at 10:30", "2024-02-29", "2024-02-29", 10h + 30min,
       R"([{"category":"Work","total_seconds":3600},{"category":"Browse","total_seconds":3599}])"},
      {"day at 09:00, a segment ending there counts whole", "2024-02-29", "2024-02-29", 9h,
       R"([{"category":"Work","total_seconds":3600}])"},
      {"day at midnight holds nothing", "2024-02-29", "2024-02-29", 0h, "[]"},
      {"week so far, the earlier days whole", "2024-02-23", "2024-02-29", 10h + 30min,
       R"([{"category":"Work","total_seconds":4200},{"category":"Browse","total_seconds":3599}])"},
      {"month so far, the whole last day at 24:00", "2024-02-01", "2024-02-29", 24h,
       R"([{"category":"Work","total_seconds":4800},{"category":"Browse","total_seconds":3600},)"
       R"({"category":"Chat","total_seconds":60}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_json(query_period_categories_until(c.first, c.last, c.until)), json::parse(c.totals));
  }
}

TEST_F(ReportsTest, WeekComparisonCutsLastWeekAtTheSameTimeOfDay) {
  // Thursday 2024-03-07 at 10:00 against Thursday 02-29 up to 10:00.
  insert_all({{"2024-03-07T08:00:00", 3600, "Work"},
              {"2024-02-29T08:00:00", 3600, "Work"},
              {"2024-02-29T13:00:00", 3600, "Work"},    // later that day: not yet
              {"2024-02-23T13:00:00", 600, "Browse"}}); // the first day, whole
  EXPECT_EQ(as_json(get_week_comparison(FakeClock(at(2024, 3, 7, 10)))), json::parse(R"([
      {"category":"Work","this_week_minutes":60,"last_week_minutes":60,"percent_change":0},
      {"category":"Browse","this_week_minutes":0,"last_week_minutes":10,"percent_change":-100}])"));
}

TEST_F(ReportsTest, ExportStreamVisitsEveryRowOnceNewestFirst) {
  // Many rows share one start, across the reading chunks.
  std::vector<Segment> rows;
  for (int i = 0; i < 4500; ++i) {
    const std::string start = i < 2100 ? "2024-05-01T10:00:00" : stamp(2024y / May / 2, 0, i / 60 % 60, i % 60);
    rows.push_back({start, 1, "Work", std::to_string(i)});
  }
  insert_all(rows);
  std::vector<std::string> seen_titles;
  std::string previous = "9999";
  bool ordered = true;
  for_each_activity_newest_first([&](const ActivityRow& r) {
    ordered = ordered && r.started_at <= previous;
    previous = r.started_at;
    seen_titles.push_back(*r.window_title);
  });
  EXPECT_TRUE(ordered);
  std::sort(seen_titles.begin(), seen_titles.end());
  std::vector<std::string> expected;
  for (int i = 0; i < 4500; ++i) expected.push_back(std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen_titles, expected);
}

}  // namespace
}  // namespace orvanta::db
