// The database file, its schema, the tracker's write, tasks and goals.
#include "db.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "paths.h"
#include "test_support.h"

namespace orvanta::db {
namespace {

using orvanta::testing::at;
using orvanta::testing::FakeClock;
using namespace std::chrono_literals;

// Rows of a statement run on a separate connection, each as a JSON array.
json select(const std::string& sql) {
  sqlite3* conn = nullptr;
  EXPECT_EQ(sqlite3_open(DB_PATH().string().c_str(), &conn), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(conn);
  json rows = json::array();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    json row = json::array();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL: row.push_back(nullptr); break;
        case SQLITE_INTEGER: row.push_back(sqlite3_column_int64(stmt, i)); break;
        default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return rows;
}

const std::string UNCATEGORISED =
    "\xd8\xaf\xd8\xb3\xd8\xaa\xd9\x87\xe2\x80\x8c\xd8\xa8\xd9\x86\xd8\xaf\xdb\x8c\xe2\x80\x8c"
    "\xd9\x86\xd8\xb4\xd8\xaf\xd9\x87";

class DbTest : public orvanta::testing::TempDataDir {};

TEST_F(DbTest, DatabaseLivesInTheDataDirectory) {
  EXPECT_EQ(DB_PATH(), dir / "orvanta.db");
}

TEST_F(DbTest, FreshDirectoryGetsTheThreeTablesAndTheIndex) {
  ASSERT_FALSE(std::filesystem::exists(dir / "orvanta.db"));
  init_db();
  ASSERT_TRUE(std::filesystem::exists(dir / "orvanta.db"));

  // cid, name, type, notnull, dflt_value, pk
  EXPECT_EQ(select("PRAGMA table_info(activities)"),
            json::parse(R"([[0,"id","INTEGER",0,null,1],
                            [1,"process_name","TEXT",1,null,0],
                            [2,"window_title","TEXT",0,null,0],
                            [3,"category","TEXT",1,"')" + UNCATEGORISED + R"('",0],
                            [4,"started_at","TEXT",1,null,0],
                            [5,"duration_seconds","INTEGER",1,null,0]])"));
  EXPECT_EQ(select("PRAGMA table_info(tasks)"),
            json::parse(R"([[0,"id","INTEGER",0,null,1],
                            [1,"name","TEXT",1,null,0],
                            [2,"category","TEXT",1,null,0],
                            [3,"created_at","TEXT",1,null,0],
                            [4,"is_archived","INTEGER",1,"0",0]])"));
  EXPECT_EQ(select("PRAGMA table_info(goals)"),
            json::parse(R"([[0,"category","TEXT",0,null,1],
                            [1,"daily_target_minutes","INTEGER",1,null,0]])"));
  // AUTOINCREMENT keeps its counter table.
  EXPECT_EQ(select("SELECT name FROM sqlite_master WHERE name = 'sqlite_sequence'"),
            json::parse(R"([["sqlite_sequence"]])"));
  EXPECT_EQ(select("SELECT sql FROM sqlite_master WHERE name = 'idx_activities_started_at'"),
            json::parse(R"x([["CREATE INDEX idx_activities_started_at ON activities (started_at)"]])x"));
}

TEST_F(DbTest, ReportIndexesAreAddedBesideTheTableIndex) {
  init_db();
  EXPECT_EQ(select("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('activities', 'goals') ORDER BY name"),
            json::parse(R"x([
      ["idx_activities_category","CREATE INDEX idx_activities_category ON activities (category)"],
      ["idx_activities_day_totals","CREATE INDEX idx_activities_day_totals ON activities (started_at, category, duration_seconds)"],
      ["idx_activities_period","CREATE INDEX idx_activities_period ON activities (started_at, category, process_name, window_title, duration_seconds)"],
      ["idx_activities_started_at","CREATE INDEX idx_activities_started_at ON activities (started_at)"],
      ["sqlite_autoindex_goals_1",null]])x"));
}

TEST_F(DbTest, ColumnDefaultIsTheUncategorisedText) {
  init_db();
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(DB_PATH().string().c_str(), &conn), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(conn,
                         "INSERT INTO activities (process_name, started_at, duration_seconds) "
                         "VALUES ('a', '2024-01-01T10:00:00', 5)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(conn);
  EXPECT_EQ(select("SELECT category FROM activities"), json::array({json::array({UNCATEGORISED})}));
}

TEST_F(DbTest, InitDbOnAPopulatedDatabaseLosesNothing) {
  init_db();
  insert_activity("code", "main.cpp", "Work", "2024-05-01T09:00:00", 60);
  FakeClock clock(at(2024, 5, 1, 9, 30));
  create_task("write tests", "Work", clock);
  set_goal("Work", 90);
  const json before = select(
      "SELECT * FROM activities UNION ALL SELECT id, name, category, created_at, is_archived, NULL "
      "FROM tasks UNION ALL SELECT category, daily_target_minutes, NULL, NULL, NULL, NULL FROM goals");

  init_db();
  init_db();

  EXPECT_EQ(select("SELECT * FROM activities UNION ALL SELECT id, name, category, created_at, "
                   "is_archived, NULL FROM tasks UNION ALL SELECT category, daily_target_minutes, "
                   "NULL, NULL, NULL, NULL FROM goals"),
            before);
  EXPECT_EQ(before.size(), 3u);
}

TEST_F(DbTest, InsertActivityStoresTheValuesAsGiven) {
  init_db();
  const std::string persian_title = "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \xe2\x80\x8c";
  insert_activity("firefox", persian_title, "Browse", "2024-05-01T09:00:00.000250", 61);
  insert_activity("xterm", std::string(), "Work", "2024-05-01T09:01:01", 1);
  insert_activity("x", std::nullopt, UNCATEGORISED, "2024-05-01T09:01:02", 2);
  // Values reach the database as parameters, never as statement text.
  insert_activity("it's", "'); DROP TABLE activities; --", "a'b", "2024-05-01T09:01:04", 3);

  EXPECT_EQ(select("SELECT id, process_name, window_title, category, started_at, duration_seconds, "
                   "typeof(duration_seconds) FROM activities ORDER BY id"),
            json::parse(R"([[1,"firefox",")" + persian_title +
                        R"(","Browse","2024-05-01T09:00:00.000250",61,"integer"],
                            [2,"xterm","","Work","2024-05-01T09:01:01",1,"integer"],
                            [3,"x",null,")" + UNCATEGORISED +
                        R"(","2024-05-01T09:01:02",2,"integer"],
                            [4,"it's","'); DROP TABLE activities; --","a'b","2024-05-01T09:01:04",3,"integer"]])"));
}

TEST_F(DbTest, WriteWaitsForALockHeldByAnotherConnection) {
  init_db();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(DB_PATH().string().c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([holder] {
    std::this_thread::sleep_for(300ms);
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  });
  EXPECT_NO_THROW(insert_activity("a", "t", "c", "2024-05-01T09:00:00", 5));
  release.join();
  sqlite3_close(holder);
  EXPECT_EQ(select("SELECT count(*) FROM activities"), json::parse("[[1]]"));
}

TEST_F(DbTest, AnUnopenableDatabaseIsReportedToTheCaller) {
  paths::use_base_dir(dir / "no" / "such" / "folder");
  EXPECT_THROW(init_db(), std::runtime_error);
  EXPECT_THROW(insert_activity("a", "t", "c", "2024-05-01T09:00:00", 5), std::runtime_error);
  EXPECT_THROW(get_goals(), std::runtime_error);
}

TEST_F(DbTest, ReadingBeforeInitDbFailsInsteadOfReturningNothing) {
  EXPECT_THROW(get_active_tasks(), std::runtime_error);
}

// --- Tasks -----------------------------------------------------------------------

TEST_F(DbTest, TasksAreListedNewestFirstWithTheirCreationTime) {
  init_db();
  FakeClock clock(at(2024, 3, 1, 9, 15, 0));
  create_task("first", "Work", clock);
  clock.advance(250us);  // same second
  create_task("second", "Study", clock);
  clock.advance(1s);
  create_task("third", UNCATEGORISED, clock);

  json listed = json::array();
  for (const auto& t : get_active_tasks()) listed.push_back(to_json(t));
  EXPECT_EQ(listed, json::parse(R"([
      {"id":3,"name":"third","category":")" + UNCATEGORISED + R"(","created_at":"2024-03-01T09:15:01.000250"},
      {"id":2,"name":"second","category":"Study","created_at":"2024-03-01T09:15:00.000250"},
      {"id":1,"name":"first","category":"Work","created_at":"2024-03-01T09:15:00"}])"));
}

TEST_F(DbTest, TasksCreatedAtTheSameInstantComeLatestEnteredFirst) {
  init_db();
  FakeClock clock(at(2024, 3, 1, 9, 15, 0, 500));
  create_task("a", "Work", clock);
  create_task("b", "Work", clock);
  create_task("c", "Work", clock);
  std::vector<std::string> names;
  for (const auto& t : get_active_tasks()) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(DbTest, ArchivedTasksLeaveTheListForGood) {
  init_db();
  FakeClock clock(at(2024, 3, 1, 9, 0));
  create_task("a", "Work", clock);
  clock.advance(1s);
  create_task("b", "Work", clock);

  archive_task(2);
  archive_task(2);
  archive_task(99);  // no such task: nothing changes, no failure
  ASSERT_EQ(get_active_tasks().size(), 1u);
  EXPECT_EQ(get_active_tasks()[0].name, "a");
  EXPECT_EQ(select("SELECT id, is_archived FROM tasks ORDER BY id"), json::parse("[[1,0],[2,1]]"));
}

// --- Goals -----------------------------------------------------------------------

TEST_F(DbTest, SetGoalReplacesTheTargetInPlace) {
  init_db();
  set_goal("Work", 60);
  set_goal("Work", 120);
  EXPECT_EQ(select("SELECT rowid, category, daily_target_minutes FROM goals"),
            json::parse(R"([[1,"Work",120]])"));
}

TEST_F(DbTest, GoalsStoreAnyWholeNumberAndListByCategoryBytes) {
  init_db();
  set_goal("\xd9\x85\xd8\xb7\xd8\xa7\xd9\x84\xd8\xb9\xd9\x87", 30);
  set_goal("work", 0);
  set_goal("Work", -5);
  set_goal("Zeta", 9'000'000'000);
  json listed = json::array();
  for (const auto& g : get_goals()) listed.push_back(to_json(g));
  EXPECT_EQ(listed, json::parse(R"([{"category":"Work","daily_target_minutes":-5},
                                    {"category":"Zeta","daily_target_minutes":9000000000},
                                    {"category":"work","daily_target_minutes":0},
                                    {"category":"مطالعه","daily_target_minutes":30}])"));
}

TEST_F(DbTest, GoalKeysAreCaseSensitive) {
  init_db();
  set_goal("Work", 60);
  delete_goal("work");
  delete_goal("WORK");
  delete_goal("Work ");
  ASSERT_EQ(get_goals().size(), 1u);
  delete_goal("Work");
  EXPECT_TRUE(get_goals().empty());
  delete_goal("Work");  // nothing left: no failure
}

// --- Records as JSON ---------------------------------------------------------------

TEST(DbJson, RecordsBecomeObjectsKeyedByColumnNamesInSelectOrder) {
  EXPECT_EQ(to_json(CategoryTotal{"Work", 90}).dump(), R"({"category":"Work","total_seconds":90})");
  EXPECT_EQ(to_json(ActivityRow{"code", std::nullopt, "Work", "2024-05-01T09:00:00", 7, {}}).dump(),
            R"({"process_name":"code","window_title":null,"category":"Work","started_at":"2024-05-01T09:00:00","duration_seconds":7})");
  EXPECT_EQ(to_json(ActivityRow{"code", "", "Work", "2024-05-01T09:00:00.5", 7, {}}).dump(),
            R"({"process_name":"code","window_title":"","category":"Work","started_at":"2024-05-01T09:00:00.5","duration_seconds":7})");
  EXPECT_EQ(to_json(DayCategoryTotal{"2024-05-01", "Work", 3}).dump(),
            R"({"day":"2024-05-01","category":"Work","total_seconds":3})");
  EXPECT_EQ(to_json(WeekComparisonRow{"Work", 2, 0, std::nullopt}).dump(),
            R"({"category":"Work","this_week_minutes":2,"last_week_minutes":0,"percent_change":null})");
  EXPECT_EQ(to_json(WeekComparisonRow{"Work", 0, 2, -100}).dump(),
            R"({"category":"Work","this_week_minutes":0,"last_week_minutes":2,"percent_change":-100})");
  EXPECT_EQ(to_json(Task{4, "n", "c", "2024-05-01T09:00:00"}).dump(),
            R"({"id":4,"name":"n","category":"c","created_at":"2024-05-01T09:00:00"})");
  EXPECT_EQ(to_json(Goal{"c", 45}).dump(), R"({"category":"c","daily_target_minutes":45})");
}

}  // namespace
}  // namespace orvanta::db
