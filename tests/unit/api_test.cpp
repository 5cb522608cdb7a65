// The bridge as the page sees it: every call goes through dispatch with a
// JSON array of arguments, against a real database and real files in a
// temporary data directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "categorizer.h"
#include "db.h"
#include "app/tracking.h"
#include "paths.h"
#include "settings.h"
#include "start_up_trace.h"
#include "summarizer.h"
#include "test_support.h"

#include <sqlite3.h>

namespace orvanta::app {
namespace {

namespace fs = std::filesystem;

// Protected storage held in memory, so no test depends on (or changes) a keyring.
class MemorySecretStore : public platform::SecretStore {
 public:
  std::optional<std::string> read() override {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  void write(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    secret_ = secret;
  }
  void clear() override {
    std::lock_guard lock(mutex_);
    secret_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> secret_;
};

// No service listens on the discard port: a summary request fails at once.
constexpr const char* DEAD_SERVICE = "http://127.0.0.1:9/api/v1/chat/completions";

class ApiTest : public testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    settings::use_secret_store(std::make_shared<MemorySecretStore>());
    db::init_db();
  }
  void TearDown() override {
    settings::use_secret_store(nullptr);
    TempDataDir::TearDown();
  }

  json call(std::string_view method, const json& args = json::array()) {
    return dispatch(api, method, args);
  }

  static std::string today_at(const std::string& hh_mm_ss) {
    return date_key(system_clock().local_now().date) + "T" + hh_mm_ss;
  }

  std::string log_text() const {
    return fs::exists(paths::LOG_PATH()) ? read_file(paths::LOG_PATH()) : std::string();
  }

  void write_settings_file(const std::string& text) const {
    std::ofstream(dir / "settings.json", std::ios::binary) << text;
  }

  Api api{nullptr, nullptr, DEAD_SERVICE};
};

TEST_F(ApiTest, MethodNamesAreTheDashboardsCallsInOrder) {
  const std::vector<std::string> expected = {
      "get_today_summary", "get_today_raw",       "is_tracking",          "get_week_summary",
      "get_streak",        "update_streak_threshold", "get_goals",         "save_goal",
      "remove_goal",       "get_goals_progress",  "get_week_comparison",  "get_tasks",
      "get_categories",    "add_task",            "complete_task",        "get_settings",
      "save_api_key",      "get_ai_summary",      "update_poll_interval", "toggle_startup",
      "get_category_rules", "add_category_rule",  "remove_category_rule", "export_csv",
      "get_tracking_problems", "update_idle_threshold", "reset_settings",
      "get_period_report", "get_period_categories", "get_day_timeline", "get_tracking_status",
      "set_tracking",      "pause_tracking",      "set_week_start",       "set_category_color",
      "save_goal_with_kind", "export_csv_period",
      "get_title_rules",   "save_title_rules",    "preview_title_rule",   "preview_reapply",
      "reapply_rules",     "undo_category_change", "get_segments",        "set_segment_category",
      "recategorize_matching", "delete_segment",  "delete_period",        "undo_deletion",
      "get_undo_state",    "get_unclassified",    "assign_category",      "get_privacy",
      "save_privacy",      "get_ai_summary_preview", "get_segment_page",
      "get_finished_tasks", "reopen_task", "set_rest_days", "get_period_categories_until",
      "set_day_starts_at", "call_batch", "note_first_data_drawn", "set_alerts", "take_goal_to_show",
      "choose_import_file", "preview_import", "import_history", "undo_import", "get_sync_state",
      "choose_sync_folder", "enable_sync", "disable_sync", "set_device_name", "set_sync_titles", "sync_now",
      "set_device_view"};
  EXPECT_EQ(method_names(), expected);
}

TEST_F(ApiTest, BatchAnswersEachCallInOrderAndFailsOnlyTheBrokenOnes) {
  db::insert_activity("code", "x", "Work", today_at("07:00:00"), 60);
  const json answers = call("call_batch", json::parse(R"([[
      ["get_today_summary", []],
      ["no_such_method", []],
      ["get_goals"],
      ["update_streak_threshold", ["many"]],
      ["call_batch", [[]]],
      "get_tasks",
      ["get_tasks", [], "extra"]
  ]])"));
  EXPECT_EQ(answers, json::parse(R"([
      {"result": [{"category": "Work", "total_seconds": 60}]},
      {"error": "unknown method: no_such_method"},
      {"result": []},
      {"error": "not a whole number: \"many\""},
      {"error": "call_batch cannot hold another batch"},
      {"error": "each call is [method, [arguments]]"},
      {"error": "each call is [method, [arguments]]"}
  ])"));
  // The batch itself fails only when it is not a list of calls or too long.
  EXPECT_THROW(call("call_batch", json::array({"get_tasks"})), CallError);
  EXPECT_THROW(call("call_batch", json::array({json::object()})), CallError);
  EXPECT_NO_THROW(call("call_batch", json::array({json(std::vector<json>(64, json::array({"get_tasks"})))})));
  EXPECT_THROW(call("call_batch", json::array({json(std::vector<json>(65, json::array({"get_tasks"})))})),
               CallError);
}

struct SaveGoalCase {
  const char* name;
  json args;
  const char* status;
  const char* goals_after;  // get_goals as JSON text
  bool logged;
};

TEST_F(ApiTest, SaveGoalValidatesTrimsAndConverts) {
  const SaveGoalCase cases[] = {
      {"blank category", json::array({"   ", 30}), "invalid", "[]", false},
      {"null category", json::array({nullptr, 30}), "invalid", "[]", false},
      {"padded category", json::array({"  کار  ", 30}), "success",
       R"([{"category":"کار","daily_target_minutes":30}])", false},
      {"target as text 45", json::array({"Work", "45"}), "success",
       R"([{"category":"Work","daily_target_minutes":45}])", false},
      {"target in Persian digits", json::array({"Work", "۴۵"}), "success",
       R"([{"category":"Work","daily_target_minutes":45}])", false},
      {"target with a fraction", json::array({"Work", 29.9}), "success",
       R"([{"category":"Work","daily_target_minutes":29}])", false},
      {"target forty-five", json::array({"Work", "forty-five"}), "error", "[]", true},
      {"target missing", json::array({"Work"}), "error", "[]", true},
      {"category not text", json::array({5, 30}), "error", "[]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(call("save_goal", c.args), json({{"status", c.status}}));
    EXPECT_EQ(call("get_goals").dump(), c.goals_after);
    const std::string log = log_text();
    EXPECT_EQ(log.find("main: خطا در ذخیرهٔ هدف\n") != std::string::npos, c.logged) << log;
  }
}

struct AddTaskCase {
  const char* name;
  json args;
  const char* status;
  std::optional<std::pair<std::string, std::string>> stored;  // name, category
};

TEST_F(ApiTest, AddTaskTrimsAndDefaultsTheCategory) {
  const AddTaskCase cases[] = {
      {"name only", json::array({"Write report"}), "success",
       std::pair{std::string("Write report"), std::string(DEFAULT_CATEGORY)}},
      {"null category", json::array({" Read ", nullptr}), "success",
       std::pair{std::string("Read"), std::string(DEFAULT_CATEGORY)}},
      {"category 0 is not truthy", json::array({"Read", 0}), "success",
       std::pair{std::string("Read"), std::string(DEFAULT_CATEGORY)}},
      {"category of blanks", json::array({"Read", "   "}), "success",
       std::pair{std::string("Read"), std::string("")}},
      {"padded category", json::array({"Read", "\u00a0 مطالعه\t"}), "success",
       std::pair{std::string("Read"), std::string("مطالعه")}},
      {"blank name", json::array({" \n ", "Work"}), "invalid", std::nullopt},
      {"no arguments", json::array(), "invalid", std::nullopt},
      {"category not text", json::array({"Read", 7}), "error", std::nullopt},
      {"name not text", json::array({42, "Work"}), "error", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    EXPECT_EQ(call("add_task", c.args), json({{"status", c.status}}));
    const json tasks = call("get_tasks");
    if (c.stored) {
      ASSERT_EQ(tasks.size(), 1u);
      EXPECT_EQ(tasks[0]["name"], c.stored->first);
      EXPECT_EQ(tasks[0]["category"], c.stored->second);
    } else {
      EXPECT_EQ(tasks, json::array());
    }
    const bool logged = log_text().find("main: خطا در افزودن کار\n") != std::string::npos;
    EXPECT_EQ(logged, std::string(c.status) == "error");
  }
}

TEST_F(ApiTest, CompleteTaskArchivesOnlyTheExactId) {
  ASSERT_EQ(call("add_task", {"first"}), json({{"status", "success"}}));
  ASSERT_EQ(call("add_task", {"second"}), json({{"status", "success"}}));
  const json tasks = call("get_tasks");
  ASSERT_EQ(tasks.size(), 2u);
  const json first_id = tasks[1]["name"] == "first" ? tasks[1]["id"] : tasks[0]["id"];

  // An id with a fraction or as text could pick the wrong row: refused.
  EXPECT_THROW(call("complete_task", {first_id.get<double>() + 0.5}), CallError);
  EXPECT_THROW(call("complete_task", {first_id.dump()}), CallError);
  EXPECT_EQ(call("get_tasks").size(), 2u);

  EXPECT_EQ(call("complete_task", json::array({first_id})), json({{"status", "success"}}));
  const json left = call("get_tasks");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "second");
  EXPECT_EQ(call("complete_task", {999999}), json({{"status", "success"}}));

  // A completion is undone by reopening; only a finished task can be reopened.
  const json finished = call("get_finished_tasks");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["name"], "first");
  EXPECT_EQ(call("reopen_task", json::array({first_id})), json({{"status", "success"}}));
  EXPECT_EQ(call("reopen_task", json::array({first_id})), json({{"status", "invalid"}}));
  EXPECT_THROW(call("reopen_task", {first_id.dump()}), CallError);
  EXPECT_EQ(call("get_tasks").size(), 2u);
  EXPECT_TRUE(call("get_finished_tasks").empty());
}

TEST_F(ApiTest, RemoveGoalTakesTheCategoryUntrimmed) {
  ASSERT_EQ(call("save_goal", {" Work ", 30}), json({{"status", "success"}}));
  EXPECT_EQ(call("remove_goal", {" Work "}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_goals").size(), 1u);
  EXPECT_EQ(call("remove_goal", {"Work"}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_goals"), json::array());
}

TEST_F(ApiTest, GoalsProgressRoundsMinutesThenPercent) {
  db::insert_activity("code", "a", "Work", today_at("09:00:00"), 45 * 60 + 30);
  db::insert_activity("book", "b", "Study", today_at("10:00:00"), 90 * 60);
  db::insert_activity("idle", std::nullopt, "Rest", today_at("11:00:00"), 600);
  db::insert_activity("code", "old", "Work", "2001-01-01T09:00:00", 99999);
  ASSERT_EQ(call("save_goal", {"Work", 60}), json({{"status", "success"}}));
  ASSERT_EQ(call("save_goal", {"Study", 30}), json({{"status", "success"}}));
  ASSERT_EQ(call("save_goal", {"Rest", 0}), json({{"status", "success"}}));
  ASSERT_EQ(call("save_goal", {"Music", 15}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_goals_progress").dump(),
            R"([{"category":"Music","done_minutes":0,"target_minutes":15,"percent":0,"kind":"at_least","state":"progress"},)"
            R"({"category":"Rest","done_minutes":10,"target_minutes":0,"percent":0,"kind":"at_least","state":"progress"},)"
            R"({"category":"Study","done_minutes":90,"target_minutes":30,"percent":100,"kind":"at_least","state":"done"},)"
            R"({"category":"Work","done_minutes":46,"target_minutes":60,"percent":77,"kind":"at_least","state":"progress"}])");
}

// Without the data folder's place, which the next test covers.
json settings_without_data_dir(json s) {
  s.erase("data_dir");
  s.erase("other_data_dir");
  return s;
}

TEST_F(ApiTest, GetSettingsHidesTheKeyAndAppendsHasApiKey) {
  EXPECT_EQ(settings_without_data_dir(call("get_settings")).dump(),
            R"({"poll_interval":5,"run_on_startup":false,"openrouter_model":"minimax/minimax-m3:free",)"
            R"("streak_threshold_minutes":120,"idle_threshold_minutes":5,"idle_exempt_categories":["رسانه"],)"
            R"("week_start":"saturday","category_colors":{},"goal_kinds":{},)"
            R"("never_record_programs":[],"never_store_title_programs":[],"hide_private_window_titles":true,"ai_summary_include_tasks":true,)"
            R"("rest_days":[5],"day_starts_at":"06:00",)"
            R"("alerts":{"limit_reached":false,"limit_near":false,"goal_met":false,"break_reminder":false,"break_minutes":50,"summary_at":"","quiet_from":"","quiet_to":""},)"
            R"("sync":{"enabled":false,"folder":"","share_titles":true},"has_api_key":false})");
  EXPECT_FALSE(fs::exists(dir / "settings.json"));

  write_settings_file(R"({"theme": "dark", "poll_interval": 10, "openrouter_api_key": "sk-old"})");
  EXPECT_EQ(settings_without_data_dir(call("get_settings")).dump(),
            R"({"poll_interval":10,"run_on_startup":false,"openrouter_model":"minimax/minimax-m3:free",)"
            R"("streak_threshold_minutes":120,"idle_threshold_minutes":5,"idle_exempt_categories":["رسانه"],)"
            R"("week_start":"saturday","category_colors":{},"goal_kinds":{},)"
            R"("never_record_programs":[],"never_store_title_programs":[],"hide_private_window_titles":true,"ai_summary_include_tasks":true,)"
            R"("rest_days":[5],"day_starts_at":"06:00",)"
            R"("alerts":{"limit_reached":false,"limit_near":false,"goal_met":false,"break_reminder":false,"break_minutes":50,"summary_at":"","quiet_from":"","quiet_to":""},)"
            R"("sync":{"enabled":false,"folder":"","share_titles":true},"theme":"dark","has_api_key":true})");
}

TEST_F(ApiTest, GetSettingsNamesTheDataFolder) {
  const json s = call("get_settings");
  EXPECT_EQ(s["data_dir"], dir.string());
  EXPECT_TRUE(s["other_data_dir"].is_null());  // no second database was found at start
}

TEST_F(ApiTest, SaveApiKeyReportsHasApiKeyWithoutRevealingIt) {
  EXPECT_EQ(call("save_api_key", {"  sk-secret  "}), json({{"status", "success"}}));
  const json s = call("get_settings");
  EXPECT_EQ(s["has_api_key"], true);
  EXPECT_EQ(s.dump().find("sk-secret"), std::string::npos);
  EXPECT_EQ(read_file(dir / "settings.json").find("sk-secret"), std::string::npos);

  EXPECT_EQ(call("save_api_key", {nullptr}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_settings")["has_api_key"], false);
  EXPECT_EQ(call("save_api_key", {12}), json({{"status", "error"}}));
  EXPECT_NE(log_text().find("main: خطا در ذخیرهٔ کلید API\n"), std::string::npos);
}

TEST_F(ApiTest, HasApiKeyAfterAKeyIsSavedInTheKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus with a keyring";
  settings::use_secret_store(nullptr);
  EXPECT_EQ(call("save_api_key", {"sk-keyring-test"}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_settings")["has_api_key"], true);
  EXPECT_EQ(call("save_api_key", {""}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_settings")["has_api_key"], false);
}

TEST_F(ApiTest, ToggleStartupStoresTheChoice) {
  // Writes the login entry of the user running the test: only inside the
  // private desktop session, whose HOME is thrown away afterwards.
  if (!std::getenv("ORVANTA_IN_SESSION")) GTEST_SKIP() << "run under scripts/with-desktop.sh";
  EXPECT_EQ(call("toggle_startup", {"yes"}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_settings")["run_on_startup"], true);
  EXPECT_EQ(call("toggle_startup", {0}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_settings")["run_on_startup"], false);
}

TEST_F(ApiTest, StreakThresholdDefaultsTo120) {
  // 2 h today, 1 h yesterday: with 120 minutes only today counts. No rest
  // days, so the answer does not depend on the weekday the test runs on.
  db::insert_activity("code", "a", "Work", today_at("08:00:00"), 2 * 3600);
  db::insert_activity("code", "a", "Work",
                      date_key(add_days(system_clock().local_now().date, -1)) + "T08:00:00", 3600);
  write_settings_file(R"({"rest_days": []})");
  EXPECT_EQ(call("get_streak"), json({{"streak", 1}, {"threshold_minutes", 120}}));
  EXPECT_EQ(read_file(dir / "settings.json"), R"({"rest_days": []})");

  write_settings_file(R"({"streak_threshold_minutes": 60, "rest_days": []})");
  EXPECT_EQ(call("get_streak"), json({{"streak", 2}, {"threshold_minutes", 60}}));
  write_settings_file(R"({"streak_threshold_minutes": "lots", "rest_days": []})");
  EXPECT_EQ(call("get_streak"), json({{"streak", 1}, {"threshold_minutes", 120}}));
}

// Rest days are weekday numbers, stored sorted and once each after the
// earlier settings; anything else is a failed call that stores nothing.
TEST_F(ApiTest, RestDaysAreStoredAsWeekdayNumbers) {
  EXPECT_EQ(call("get_settings")["rest_days"], json::array({5}));
  const struct {
    json days;
    json stored;  // null: the call fails
  } cases[] = {
      {json::array({5, 4, 5}), json::array({4, 5})},
      {json::array({"۶", 0}), json::array({0, 6})},
      {json::array(), json::array()},
      {json::array({7}), nullptr},
      {json::array({-1}), nullptr},
      {json::array({true}), nullptr},
      {json::array({"Friday"}), nullptr},
      {5, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days.dump());
    const json before = call("get_settings")["rest_days"];
    if (c.stored.is_null()) {
      EXPECT_THROW(call("set_rest_days", json::array({c.days})), CallError);
      EXPECT_EQ(call("get_settings")["rest_days"], before);
    } else {
      EXPECT_EQ(call("set_rest_days", json::array({c.days})), json({{"status", "success"}, {"rest_days", c.stored}}));
      EXPECT_EQ(call("get_settings")["rest_days"], c.stored);
    }
  }
  const json file = json::parse(read_file(dir / "settings.json"));
  EXPECT_EQ(std::prev(file.end(), 4).key(), "rest_days");
}

TEST_F(ApiTest, TheDaysStartIsAWholeTimeOfDay) {
  EXPECT_EQ(call("get_settings")["day_starts_at"], "06:00");
  for (const json& bad : {json("24:00"), json("6:00"), json("07:5"), json("07:60"), json(700), json(nullptr)}) {
    EXPECT_THROW(call("set_day_starts_at", json::array({bad})), CallError) << bad;
  }
  EXPECT_EQ(call("get_settings")["day_starts_at"], "06:00");
  EXPECT_EQ(call("set_day_starts_at", {" 07:15 "}), json({{"status", "success"}, {"day_starts_at", "07:15"}}));
  EXPECT_EQ(call("get_settings")["day_starts_at"], "07:15");
}

TEST_F(ApiTest, PeriodCategoriesUntilTakeATimeOfDay) {
  db::insert_activity("code", "a", "Work", "2024-02-29T09:00:00", 3600);
  EXPECT_EQ(call("get_period_categories_until", {"2024-02-29", "2024-02-29", "09:30"}).dump(),
            R"([{"category":"Work","total_seconds":1800}])");
  EXPECT_EQ(call("get_period_categories_until", {"2024-02-29", "2024-02-29", "24:00"}).dump(),
            R"([{"category":"Work","total_seconds":3600}])");
  for (const json& bad : {json("9:30"), json("24:01"), json("10:60"), json("10:30:5"), json(930), json("۰۹:۳۰")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(call("get_period_categories_until", {"2024-02-29", "2024-02-29", bad}), CallError);
  }
  EXPECT_THROW(call("get_period_categories_until", {"2024-03-01", "2024-02-29", "10:00"}), CallError);
}

TEST_F(ApiTest, SettersAnswerTheStoredValue) {
  EXPECT_EQ(call("update_streak_threshold", {"۱۵"}),
            json({{"status", "success"}, {"threshold_minutes", 15}}));
  EXPECT_EQ(call("update_poll_interval", {0.4}), json({{"status", "success"}, {"poll_interval", 1}}));
  EXPECT_THROW(call("update_streak_threshold", {"forty"}), CallError);
  EXPECT_THROW(call("update_poll_interval", {nullptr}), CallError);
  EXPECT_EQ(call("get_settings")["streak_threshold_minutes"], 15);
  EXPECT_EQ(call("get_settings")["poll_interval"], 1);
}

TEST_F(ApiTest, CategoryRulesValidateBeforeTouchingTheFile) {
  ASSERT_EQ(call("add_category_rule", {"  Code.EXE ", " برنامه‌نویسی "}), json({{"status", "success"}}));
  const std::string before = read_file(categorizer::CATEGORIES_PATH());
  EXPECT_EQ(call("add_category_rule", {"   ", "Work"}), json({{"status", "invalid"}}));
  EXPECT_EQ(call("add_category_rule", {"x.exe", nullptr}), json({{"status", "invalid"}}));
  EXPECT_EQ(read_file(categorizer::CATEGORIES_PATH()), before);
  EXPECT_EQ(call("get_category_rules")["code.exe"], "برنامه‌نویسی");

  EXPECT_EQ(call("add_category_rule", {"x.exe", 3}), json({{"status", "error"}}));
  EXPECT_NE(log_text().find("main: خطا در افزودن قانون دسته‌بندی\n"), std::string::npos);

  EXPECT_EQ(call("remove_category_rule", {" CODE.exe"}), json({{"status", "success"}}));
  EXPECT_FALSE(call("get_category_rules").contains("code.exe"));
  EXPECT_THROW(call("remove_category_rule", {7}), CallError);
}

TEST_F(ApiTest, ReadsReturnRecordsAsThePageSeesThem) {
  db::insert_activity("code", "main.cpp", "Work", today_at("09:00:00"), 100);
  db::insert_activity("code", std::nullopt, "Work", today_at("10:00:00"), 20);
  EXPECT_EQ(call("get_today_summary").dump(), R"([{"category":"Work","total_seconds":120}])");
  EXPECT_EQ(call("get_today_raw")[0].dump(),
            R"({"process_name":"code","window_title":null,"category":"Work","started_at":")" +
                today_at("10:00:00") + R"(","duration_seconds":20})");
  EXPECT_EQ(call("get_categories"), json::array({"Work"}));
  EXPECT_EQ(call("is_tracking"), false);
  EXPECT_EQ(call("get_week_summary").size(), 1u);
  EXPECT_EQ(call("get_week_comparison").size(), 1u);
  EXPECT_EQ(call("get_ai_summary"), json({{"status", "no_api_key"}}));
}

struct FailedCall {
  const char* method;
  json args;
};

TEST_F(ApiTest, DispatcherTurnsBadCallsIntoFailedCalls) {
  const FailedCall cases[] = {
      {"no_such_method", json::array()},
      {"_ensure_categories_file", json::array()},
      {"", json::array()},
      {"get_tasks", json::object()},
      {"get_tasks", "[]"},
      {"get_tasks", nullptr},
      {"get_tasks", json::array({1})},
      {"save_goal", json::array({"a", 1, 2})},
      {"remove_goal", json::array({5})},
      {"remove_goal", json::array()},
      {"remove_category_rule", json::array({nullptr})},
      {"complete_task", json::array({"1"})},
      {"complete_task", json::array({1.5})},
      {"complete_task", json::array({json::array({1})})},
      {"update_poll_interval", json::array({"abc"})},
      {"update_streak_threshold", json::array({json::object()})},
      {"update_streak_threshold", json::array({1e300})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    try {
      dispatch(api, c.method, c.args);
      ADD_FAILURE() << "the call did not fail";
    } catch (const CallError& e) {
      EXPECT_GT(std::string(e.what()).size(), 0u);
      EXPECT_LE(std::string(e.what()).size(), 310u);
    }
  }
  // Nothing was stored by any of them.
  EXPECT_EQ(call("get_goals"), json::array());
  EXPECT_FALSE(fs::exists(dir / "settings.json"));
}

TEST_F(ApiTest, DeeplyNestedArgumentsAreFailedCallsNotStackOverflows) {
  // Far deeper than a thread's stack could follow recursively.
  // Built by the parser, which does not recurse; copying it would.
  constexpr std::size_t DEPTH = 300000;
  const std::string deep = std::string(DEPTH, '[') + std::string(DEPTH, ']');
  const json two_deep = json::parse("[" + deep + "," + deep + "]");
  for (const auto& name : method_names()) {
    SCOPED_TRACE(name);
    EXPECT_THROW(dispatch(api, name, two_deep), CallError);
  }
  try {
    call("update_streak_threshold", json::parse("[" + deep + "]"));
    ADD_FAILURE() << "the call did not fail";
  } catch (const CallError& e) {
    EXPECT_STREQ(e.what(), "arguments are nested too deeply");
  }
  // Shallow nesting still reaches the method and fails there, as before.
  EXPECT_THROW(call("update_streak_threshold", json::array({json::array({json::array({1})})})),
               CallError);
  EXPECT_EQ(call("save_goal", json::array({"Work", json::array({json::array({1})})})),
            json({{"status", "error"}}));
  EXPECT_EQ(call("get_goals"), json::array());
}

TEST_F(ApiTest, UnreadableSettingsReadAsTheDefaultsAndNoSetterOverwritesThem) {
  write_settings_file("{not json");
  EXPECT_EQ(call("get_settings")["poll_interval"], 5);
  EXPECT_EQ(call("get_streak")["threshold_minutes"], 120);
  EXPECT_THROW(call("update_poll_interval", {5}), CallError);
  EXPECT_EQ(call("save_api_key", {"sk"}), json({{"status", "error"}}));
  EXPECT_EQ(read_file(dir / "settings.json"), "{not json");
}

TEST_F(ApiTest, ConcurrentCallsWhileTheTrackerWrites) {
  // Every call must answer, and answer right, while the tracker writes: no
  // "database is locked", no total that is no sum of written rows or goes
  // backwards, no "success" whose write is missing.
  constexpr int WRITES = 200;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> written{0};
  std::mutex messages_mutex;
  std::vector<std::string> messages;
  auto report = [&](const std::string& m) {
    ++wrong;
    std::lock_guard lock(messages_mutex);
    if (messages.size() < 5) messages.push_back(m);
  };
  auto failed_call = [&](const std::string& what) { report(what); };

  std::thread writer([&] {
    for (int i = 0; i < WRITES; ++i) {
      char t[16];
      std::snprintf(t, sizeof t, "08:%02d:%02d", i / 60, i % 60);
      try {
        db::insert_activity("code", "t", "Work", today_at(t), 30);
        ++written;
      } catch (const std::exception& e) {
        failed_call(e.what());
      }
    }
    done = true;
  });
  const char* reads[] = {"get_today_summary", "get_today_raw", "get_week_summary", "get_streak",
                         "get_goals_progress", "get_week_comparison", "get_tasks", "get_categories",
                         "get_settings", "is_tracking"};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      Api own{nullptr, nullptr, DEAD_SERVICE};
      std::int64_t last_total = 0;
      for (int i = 0; !done || i < 30; ++i) {
        const char* m = reads[(i + r) % std::size(reads)];
        try {
          const json result = dispatch(own, m, json::array());
          if (std::string_view(m) == "get_today_summary" && !result.empty()) {
            const std::int64_t total = result[0]["total_seconds"].get<std::int64_t>();
            if (total % 30 != 0 || total < last_total) report("total " + std::to_string(total));
            last_total = total;
          }
        } catch (const CallError& e) {
          failed_call(std::string(m) + ": " + e.what());
        }
      }
    });
  }
  int tasks_added = 0;
  std::int64_t last_goal = -1;
  std::thread editor([&] {
    for (int i = 0; i < 40; ++i) {
      const json a = dispatch(api, "add_task", {"task " + std::to_string(i), "Work"});
      const json g = dispatch(api, "save_goal", {"Work", 10 + i});
      for (const json* answer : {&a, &g}) {
        if (*answer != json({{"status", "success"}})) report("edit answered " + answer->dump());
      }
      if (a["status"] == "success") ++tasks_added;
      if (g["status"] == "success") last_goal = 10 + i;
    }
  });
  writer.join();
  editor.join();
  for (auto& t : readers) t.join();

  EXPECT_EQ(wrong.load(), 0) << (messages.empty() ? "" : messages.front());
  EXPECT_EQ(call("get_today_summary").dump(),
            R"([{"category":"Work","total_seconds":)" + std::to_string(written.load() * 30) + "}]");
  EXPECT_EQ(call("get_tasks").size(), static_cast<std::size_t>(tasks_added));
  if (last_goal >= 0) {
    EXPECT_EQ(call("get_goals")[0]["daily_target_minutes"], last_goal);
  }
}

// --- Seeded random calls -----------------------------------------------------

class RandomJson {
 public:
  explicit RandomJson(std::uint32_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  json value(int depth = 0) {
    switch (below(depth > 2 ? 6 : 8)) {
      case 0: return nullptr;
      case 1: return below(2) == 1;
      case 2: {
        const json ints[] = {0, 1, -1, 45, 100000, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()};
        return ints[below(std::size(ints))];
      }
      case 3: {
        const double floats[] = {0.4, -0.5, 7.9, 1e300, -1e300, 9.3e18, -0.0, 2.5};
        return floats[below(std::size(floats))];
      }
      case 4:
      case 5: return text();
      case 6: {
        json a = json::array();
        for (std::size_t i = below(4); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (std::size_t i = below(4); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

  std::string text() {
    const char* pool[] = {"", " ", "45", "forty-five", "۱۲", "١٢", "-0", "1_000", "1__0", "  Work  ",
                          "دسته‌بندی‌نشده", "a,\"b\"\r\n", "\xff\xfe", "\xd8", "code.exe", "%s%n",
                          "'; DROP TABLE activities; --", "../../etc/passwd", "\u00a0\u2003"};
    std::string s = pool[below(std::size(pool))];
    if (below(4) == 0) {
      for (std::size_t i = below(12); i > 0; --i) s.push_back(static_cast<char>(below(256)));
    }
    return s;
  }

  std::mt19937 rng_;
};

// Writes exports into the test's folder.
class FolderDialog : public SaveDialog {
 public:
  explicit FolderDialog(fs::path folder) : folder_(std::move(folder)) {}
  // The name is UTF-8 text on every system.
  std::optional<fs::path> ask(const std::string& suggested) override {
    return folder_ / fs::path(std::u8string(suggested.begin(), suggested.end()));
  }

 private:
  fs::path folder_;
};

TEST_F(ApiTest, RandomCallsAnswerOrFailCleanlyAndKeepTheDatabaseIntact) {
  db::insert_activity("code", "x", "Work", today_at("07:00:00"), 60);
  FolderDialog dialog(dir);
  Api fuzzed{&dialog, nullptr, DEAD_SERVICE};
  // These reach outside the data directory (keyring, login autostart) or
  // start the tracker on the test's display; the deletions would remove the
  // row this test checks for.
  std::vector<std::string> names;
  for (const auto& n : method_names())
    if (n != "toggle_startup" && n != "save_api_key" && n != "set_tracking" && n != "pause_tracking" &&
        n != "delete_segment" && n != "delete_period")
      names.push_back(n);
  names.insert(names.end(), {"_private", "", "GET_TASKS", "get_tasks ", std::string("export_csv\0x", 12), "__init__"});

  RandomJson random(20261215);
  int answered = 0;
  int failed = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string method = random.below(10) == 0 ? random.text() : names[random.below(names.size())];
    json args = json::array();
    if (random.below(12) == 0) {
      args = random.value();
    } else {
      for (std::size_t n = random.below(4); n > 0; --n) args.push_back(random.value());
    }
    try {
      const json result = dispatch(fuzzed, method, args);
      (void)result.dump(-1, ' ', false, json::error_handler_t::replace);
      ++answered;
    } catch (const CallError& e) {
      EXPECT_GT(std::string(e.what()).size(), 0u);
      ++failed;
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(failed, 0);

  // Still a working database holding the first row.
  const json raw = call("get_today_raw");
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.back()["process_name"], "code");
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db::DB_PATH().string().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
}

// --- Title rules, corrections, privacy ------------------------------------------

TEST_F(ApiTest, SegmentPagesGoNewestFirstWithThePeriodsTrueCount) {
  const json today = date_key(system_clock().local_now().date);
  const json yesterday = date_key(add_days(system_clock().local_now().date, -1));
  db::insert_activity("a", "1", "Work", std::string(yesterday) + "T23:00:00", 10);
  for (const char* t : {"08:00:00", "09:00:00", "10:00:00", "11:00:00"})
    db::insert_activity("b", t, "Work", today_at(t), 100);
  db::insert_activity("c", "other day", "Work", "2001-01-01T09:00:00", 5);
  auto titles = [](const json& page) {
    std::vector<std::string> out;
    for (const auto& s : page["segments"]) out.push_back(s["window_title"]);
    return out;
  };
  const json first = call("get_segment_page", {yesterday, today, 0, 2});
  EXPECT_EQ(first["total"], 5);
  EXPECT_EQ(first["total_seconds"], 410);
  EXPECT_EQ(titles(first), (std::vector<std::string>{"11:00:00", "10:00:00"}));
  EXPECT_EQ(titles(call("get_segment_page", {yesterday, today, 4, 2})), std::vector<std::string>{"1"});
  const json beyond = call("get_segment_page", {yesterday, today, 9, 2});
  EXPECT_EQ(beyond["total"], 5);
  EXPECT_TRUE(beyond["segments"].empty());
}

TEST_F(ApiTest, ClassificationCallsOfTheWrongShapeAreFailedCalls) {
  const json today = date_key(system_clock().local_now().date);
  const std::vector<std::pair<std::string, json>> bad = {
      {"get_segments", json::array({1, 2})},
      {"get_segments", json::array({today})},
      {"preview_reapply", json::array({"2026-02-30", "2026-03-01"})},
      {"reapply_rules", json::array({"2026-03-02", "2026-03-01"})},
      {"delete_segment", json::array({"1"})},
      {"delete_segment", json::array({1.5})},
      {"set_segment_category", json::array({true, "c"})},
      {"recategorize_matching", json::array({today, today, "firefox", "c"})},
      {"recategorize_matching", json::array({today, today, {{"program", 3}}, "c"})},
      {"assign_category", json::array({"p", "c", today, nullptr})},
      {"save_privacy", json::array({json::array()})},
      {"save_privacy", json::array({{{"never_record_programs", "keepassxc"}}})},
      {"save_privacy", json::array({{{"hide_private_window_titles", 1}}})},
      {"get_unclassified", json::array({today, today, today})},
      {"get_segment_page", json::array({today, today, -1, 10})},
      {"get_segment_page", json::array({today, today, 0, 0})},
      {"get_segment_page", json::array({today, today, 0, 501})},
      {"get_segment_page", json::array({today, today, 0.5, 10})},
      {"get_segment_page", json::array({today, today, 0})},
  };
  for (const auto& [method, args] : bad) {
    EXPECT_THROW(call(method, args), CallError) << method << " " << args;
  }
  // Blank categories and an empty match are refused without touching anything.
  db::insert_activity("firefox", "t", "Web", today_at("08:00:00"), 60);
  EXPECT_EQ(call("set_segment_category", {1, "  "}), json({{"status", "invalid"}}));
  EXPECT_EQ(call("recategorize_matching", {today, today, {{"program", " "}, {"title", ""}}, "c"}),
            json({{"status", "invalid"}}));
  EXPECT_EQ(call("get_today_raw")[0]["category"], "Web");
  EXPECT_FALSE(fs::exists(paths::LOG_PATH()));
}

TEST_F(ApiTest, TitleRulesAreCheckedSavedAndPreviewedOnTodaysSegments) {
  db::insert_activity("firefox", "PR 7 \u00b7 GitHub", "Web", today_at("08:00:00"), 60);
  db::insert_activity("firefox", "News", "Web", today_at("09:00:00"), 30);
  db::insert_activity("code", "github.md", "Dev", today_at("10:00:00"), 10);

  const json refused = call("save_title_rules", json::array({json::parse(R"([{"pattern": "[", "regex": true, "category": "x"}])")}));
  EXPECT_EQ(refused["status"], "invalid");
  EXPECT_EQ(refused["index"], 1);
  const std::string refusal = refused["message"];
  EXPECT_NE(refusal.find("\u0642\u0627\u0646\u0648\u0646 \u06f1"), std::string::npos) << refusal;
  // Saving says the rules were not saved; the preview of the same pattern,
  // written as the list's third rule, names that rule and saves nothing.
  const std::string not_saved = "قانون\u200cها ذخیره نشدند.";
  EXPECT_TRUE(refusal.ends_with(not_saved)) << refusal;
  const json broken_preview =
      call("preview_title_rule", json::array({{{"pattern", "["}, {"regex", true}, {"category", "x"}, {"number", 3}}}));
  const std::string preview_message = broken_preview["message"];
  EXPECT_EQ(broken_preview["status"], "invalid");
  EXPECT_EQ(preview_message.rfind("الگوی قانون ۳ ", 0), 0u) << preview_message;
  EXPECT_EQ(preview_message.find(not_saved), std::string::npos) << preview_message;
  EXPECT_FALSE(fs::exists(dir / "title-rules.json"));

  const json rule = {{"pattern", "git(hub|lab)"}, {"regex", true}, {"program", "Firefox"}, {"category", "Work"}};
  const json preview = call("preview_title_rule", json::array({rule}));
  EXPECT_EQ(preview["segments"], 1);
  EXPECT_EQ(preview["seconds"], 60);
  EXPECT_EQ(preview["examples"][0]["window_title"], "PR 7 \u00b7 GitHub");

  EXPECT_EQ(call("save_title_rules", json::array({json::array({rule})}))["status"], "success");
  EXPECT_EQ(call("get_title_rules"), json::parse(R"j([{"pattern":"git(hub|lab)","regex":true,"program":"firefox","category":"Work"}])j"));
  const json today = date_key(system_clock().local_now().date);
  EXPECT_EQ(call("preview_reapply", {today, today}), json({{"status", "success"}, {"segments", 3}, {"seconds", 100}}));
}

// A hand edit that breaks title-rules.json keeps the last rules in force, is
// named on the dashboard, and re-classifying the past waits for the repair:
// by the older rules it would move every ruled segment out of its category.
TEST_F(ApiTest, ABrokenTitleRulesFileIsNamedAndReapplyWaitsForItsRepair) {
  std::ofstream(categorizer::CATEGORIES_PATH(), std::ios::binary) << R"({"firefox": "Web"})";
  db::insert_activity("firefox", "PR 7 \u00b7 GitHub", "Work", today_at("08:00:00"), 60);
  const json rule = {{"pattern", "github"}, {"regex", false}, {"program", ""}, {"category", "Work"}};
  ASSERT_EQ(call("save_title_rules", json::array({json::array({rule})}))["status"], "success");
  const json today = date_key(system_clock().local_now().date);
  const json nothing = {{"status", "success"}, {"segments", 0}, {"seconds", 0}};
  EXPECT_EQ(call("preview_reapply", {today, today}), nothing);

  std::ofstream(dir / "title-rules.json", std::ios::binary) << R"([{"pattern": "github", "category": ""}])";
  const json problems = call("get_tracking_problems");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0]["kind"], "title_rules_broken");
  for (const char* method : {"preview_reapply", "reapply_rules"}) {
    const json refused = call(method, {today, today});
    EXPECT_EQ(refused["status"], "rules_broken") << method;
    EXPECT_NE(refused["message"].get<std::string>().find("title-rules.json"), std::string::npos) << method;
  }
  EXPECT_EQ(call("assign_category", {"firefox", "Web", today, today})["status"], "rules_broken");
  EXPECT_EQ(call("get_today_raw")[0]["category"], "Work");

  std::ofstream(dir / "title-rules.json", std::ios::binary) << R"([{"pattern": "github", "category": "Work"}])";
  EXPECT_EQ(call("get_tracking_problems"), json::array());
  EXPECT_EQ(call("preview_reapply", {today, today}), nothing);
}

TEST_F(ApiTest, UnclassifiedProgramsGetACategoryInOneStepAlsoForThePast) {
  std::ofstream(categorizer::CATEGORIES_PATH(), std::ios::binary) << R"({"code": "Dev"})";
  db::insert_activity("slack", "general", std::string(DEFAULT_CATEGORY), today_at("08:00:00"), 300);
  db::insert_activity("code", "a.cpp", "Dev", today_at("09:00:00"), 60);
  const json today = date_key(system_clock().local_now().date);
  EXPECT_EQ(call("get_unclassified", {today, today}),
            json::parse(R"([{"process_name":"slack","total_seconds":300,"segments":1}])"));

  EXPECT_EQ(call("assign_category", {"slack", "Chat", today, today}),
            json({{"status", "success"}, {"segments", 1}, {"seconds", 300}}));
  EXPECT_EQ(call("get_category_rules")["slack"], "Chat");
  EXPECT_EQ(call("get_unclassified", {today, today}), json::array());
  EXPECT_EQ(call("get_today_raw")[1]["category"], "Chat");
  EXPECT_EQ(call("get_undo_state")["category_change"]["segments"], 1);
  EXPECT_EQ(call("undo_category_change")["segments"], 1);
  EXPECT_EQ(call("get_today_raw")[1]["category"], std::string(DEFAULT_CATEGORY));
  // Without a period only the rule changes.
  EXPECT_EQ(call("assign_category", {"zoom", "Meet"}), json({{"status", "success"}, {"segments", 0}, {"seconds", 0}}));
}

// Records what would go to the service, answering like it.
class RecordingHttp : public platform::HttpClient {
 public:
  platform::HttpResponse post(const platform::HttpRequest& request) override {
    bodies.push_back(request.body);
    return {200, R"({"choices":[{"message":{"content":"ok"}}]})"};
  }
  std::vector<std::string> bodies;
};

// A sampler and sleeper that play a list of windows, five seconds each.
class Windows final : public platform::Sampler, public core::Sleeper {
 public:
  // `view` until sample `sees_all_from` (an extension that starts
  // answering), all windows from then on.
  Windows(testing::FakeClock& clock, core::Event& stop, std::vector<platform::WindowSample> list,
          platform::WindowView view = platform::WindowView::all, std::size_t sees_all_from = std::numeric_limits<std::size_t>::max())
      : clock_(clock), stop_(stop), list_(std::move(list)), view_(view), sees_all_from_(sees_all_from) {}
  platform::WindowSample sample() override { return list_.at(next_); }
  platform::WindowView view() const override {
    return next_ >= sees_all_from_ ? platform::WindowView::all : view_;
  }
  void sleep(std::chrono::milliseconds, const core::Event*) override {
    clock_.advance(std::chrono::seconds(5));
    if (++next_ == list_.size()) stop_.set();
  }

 private:
  testing::FakeClock& clock_;
  core::Event& stop_;
  std::vector<platform::WindowSample> list_;
  std::size_t next_ = 0;
  platform::WindowView view_;
  std::size_t sees_all_from_;
};

// A desktop that hides its foreground window (a Wayland compositor with no
// way to read it) is named on the dashboard, and in the log once per run
// rather than per sample; one that shows only X11 programs' windows too.
TEST_F(ApiTest, TrackingProblemsNameWhatTheDesktopHidesOfItsWindows) {
  using platform::WindowView;
  struct Case {
    WindowView view;
    std::vector<std::string> kinds;
    int log_lines;
  } cases[] = {
      {WindowView::x11_only, {"wayland"}, 0},
      {WindowView::none, {"no_window_source"}, 1},
      {WindowView::extension_pending, {"gnome_extension"}, 1},
      // Last: the state a run leaves is the process's, and later tests see it.
      {WindowView::all, {}, 0},
  };
  for (const auto& c : cases) {
    const auto now = system_clock().local_now();
    testing::FakeClock clock({now.date, std::chrono::hours(1)});
    core::Event stop;
    // A blind sampler's answer: no window, every time.
    Windows windows(clock, stop, {{}, {}, {}, {}}, c.view);
    testing::NoIdleSource idle;
    const std::string log_before = log_text();
    core::run_tracker(5, &stop, windows, idle, clock, windows);
    std::vector<std::string> kinds;
    for (const auto& p : call("get_tracking_problems")) kinds.push_back(p["kind"].get<std::string>());
    EXPECT_EQ(kinds, c.kinds) << static_cast<int>(c.view);
    const std::string logged = log_text().substr(log_before.size());
    int lines = 0;
    for (auto pos = logged.find("Wayland"); pos != std::string::npos; pos = logged.find("Wayland", pos + 1)) ++lines;
    EXPECT_EQ(lines, c.log_lines) << logged;
    EXPECT_EQ(call("get_today_raw").size(), 0u);
  }
}

// The desktop's extension starts answering during a run (the shell loaded
// it): its notice leaves the dashboard and the window in front is recorded.
TEST_F(ApiTest, AnExtensionThatStartsAnsweringEndsItsNotice) {
  const auto now = system_clock().local_now();
  testing::FakeClock clock({now.date, std::chrono::hours(1)});
  core::Event stop;
  const platform::WindowSample foot{"foot", "ترمینال"};
  Windows windows(clock, stop, {{}, {}, foot, foot, foot}, platform::WindowView::extension_pending, 2);
  testing::NoIdleSource idle;
  core::run_tracker(5, &stop, windows, idle, clock, windows);
  EXPECT_EQ(call("get_tracking_problems"), json::array());
  const json rows = call("get_today_raw");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["process_name"], "foot");
}

// What the user keeps out never reaches the database, the CSV export or the
// summary request, and the summary card shows the request's text before it
// is sent.
TEST_F(ApiTest, ExcludedProgramsPrivateTitlesAndTaskNamesNeverLeave) {
  EXPECT_EQ(call("save_privacy", json::array({{{"never_record_programs", {"KeePassXC"}}, {"ai_summary_include_tasks", false}}})),
            json::parse(R"({"status":"success","never_record_programs":["keepassxc"],"never_store_title_programs":[],)"
                        R"("hide_private_window_titles":true,"ai_summary_include_tasks":false})"));
  EXPECT_EQ(call("get_privacy")["private_window_markers"][2], "inprivate");
  call("add_task", {"Secret project X", "Work"});

  const auto now = system_clock().local_now();
  testing::FakeClock clock({now.date, std::chrono::hours(1)});
  core::Event stop;
  Windows windows(clock, stop,
                  {{"keepassxc", "bank.kdbx"},
                   {"firefox", "Gift ideas - Mozilla Firefox Private Browsing"},
                   {"msedge", "[InPrivate] - Microsoft Edge"},
                   {"code", "main.cpp"}});
  testing::NoIdleSource idle;
  core::run_tracker(5, &stop, windows, idle, clock, windows);

  const json raw = call("get_today_raw");
  ASSERT_EQ(raw.size(), 3u);
  for (const json& row : raw) {
    EXPECT_NE(row["process_name"], "keepassxc");
    if (row["process_name"] != "code") {
      EXPECT_EQ(row["window_title"], "");
    }
  }
  EXPECT_EQ(raw[0]["window_title"], "main.cpp");

  FolderDialog dialog(dir);
  Api exporter{&dialog, nullptr, DEAD_SERVICE};
  ASSERT_EQ(exporter.export_csv()["status"], "success");
  const std::string csv = read_file(dir / "orvanta_export.csv");
  for (const char* secret : {"keepassxc", "bank", "Gift", "InPrivate", "Private Browsing"})
    EXPECT_EQ(csv.find(secret), std::string::npos) << secret;

  const json card = call("get_ai_summary_preview");
  EXPECT_EQ(card["status"], "success");
  EXPECT_EQ(card["include_tasks"], false);
  settings::set_openrouter_api_key("sk-test");
  RecordingHttp http;
  EXPECT_EQ(summarizer::get_daily_summary("https://service.invalid/v1", http)["status"], "success");
  ASSERT_EQ(http.bodies.size(), 1u);
  const std::string sent = json::parse(http.bodies[0])["messages"][0]["content"];
  EXPECT_EQ(sent, card["text"]);
  for (const char* secret : {"Secret project", "keepassxc", "Gift"}) EXPECT_EQ(sent.find(secret), std::string::npos);

  call("save_privacy", json::array({{{"ai_summary_include_tasks", true}}}));
  EXPECT_NE(call("get_ai_summary_preview")["text"].get<std::string>().find("Secret project X"), std::string::npos);
}

// --- Tracking -----------------------------------------------------------------

TEST_F(ApiTest, StopThenStartAtOnceLeavesOneLoopThatStopsOnRequest) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the tracker samples a real display";
  EXPECT_FALSE(is_tracking());
  for (int i = 0; i < 5; ++i) {
    start_tracker_thread();
    EXPECT_TRUE(is_tracking());
    stop_tracker();
    EXPECT_FALSE(is_tracking());
  }
  start_tracker_thread();
  start_tracker_thread();  // a second start replaces the loop rather than adding one
  EXPECT_EQ(call("is_tracking"), true);
  stop_tracker_and_wait();
  EXPECT_EQ(call("is_tracking"), false);
}

TEST_F(ApiTest, UnreadableSettingsStillTrackWithTheDefaults) {
  write_settings_file("[1, 2]");
  start_tracker_thread();
  EXPECT_TRUE(is_tracking());
  stop_tracker_and_wait();
  EXPECT_FALSE(is_tracking());
  EXPECT_EQ(read_file(dir / "settings.json"), "[1, 2]");
}

TEST_F(ApiTest, TrackingProblemsNameABrokenRuleOrSettingsFileUntilItIsRepaired) {
  auto kinds = [&] {
    std::vector<std::string> out;
    for (const auto& p : call("get_tracking_problems")) {
      out.push_back(p["kind"].get<std::string>());
      EXPECT_FALSE(p["message"].get<std::string>().empty());
    }
    return out;
  };
  EXPECT_EQ(kinds(), std::vector<std::string>{});
  std::ofstream(categorizer::CATEGORIES_PATH(), std::ios::binary) << "{\"a\": \"b\",}";
  std::ofstream(settings::SETTINGS_PATH(), std::ios::binary) << "{\"poll_interval\": 3,}";
  EXPECT_EQ(kinds(), (std::vector<std::string>{"rules_broken", "settings_broken"}));
  // Setters refuse until the reset; the settings read as the defaults meanwhile.
  EXPECT_THROW(call("update_idle_threshold", {3}), CallError);
  EXPECT_EQ(call("get_settings")["idle_threshold_minutes"], 5);
  EXPECT_EQ(call("reset_settings")["status"], "success");
  EXPECT_EQ(call("update_idle_threshold", {3})["idle_threshold_minutes"], 3);
  std::ofstream(categorizer::CATEGORIES_PATH(), std::ios::binary) << "{}";
  EXPECT_EQ(kinds(), std::vector<std::string>{});
}

// --- The text-level request handler every transport calls -------------------

class BridgeRequest : public testing::TempDataDir {
 protected:
  Api api{nullptr, nullptr};
};

TEST_F(BridgeRequest, MalformedRequestsFailWithAShortMessage) {
  struct Case {
    std::string request;
    std::string message;
  } cases[] = {
      {"not json", "the request is not a JSON object"},
      {"[1,2]", "the request is not a JSON object"},
      {R"({"args":[]})", "the request names no method"},
      {R"({"method":5,"args":[]})", "the request names no method"},
      {R"({"method":"get_goals","args":{}})", "the arguments must be a list"},
  };
  for (const auto& c : cases) {
    try {
      handle_request(api, c.request);
      ADD_FAILURE() << "no failure for " << c.request;
    } catch (const CallError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.request;
    }
  }
}

TEST_F(BridgeRequest, UnknownMethodIsAFailedCall) {
  EXPECT_THROW(handle_request(api, R"({"method":"no_such_method","args":[]})"), CallError);
}

TEST_F(BridgeRequest, DeeplyNestedArgumentsAreAFailedCallNotAStackOverflow) {
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  try {
    handle_request(api, R"({"method":"remove_goal","args":[)" + deep + "]}");
    ADD_FAILURE() << "no failure for deeply nested arguments";
  } catch (const CallError& e) {
    EXPECT_EQ(std::string(e.what()), "arguments are nested too deeply");
  }
}

TEST_F(BridgeRequest, AnswerIsTheResultsJsonText) {
  db::init_db();
  EXPECT_EQ(handle_request(api, R"({"method":"get_goals","args":[]})"), "[]");
  EXPECT_EQ(handle_request(api, R"({"method":"get_goals"})"), "[]");
  EXPECT_EQ(handle_request(api, R"({"method":"is_tracking","args":[]})"), is_tracking() ? "true" : "false");
}

TEST_F(BridgeRequest, ThePagesStartUpMomentsJoinTheTraceOnlyWhenPlain) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  start_up_trace::enable(out);
  const std::string many = [] {
    std::string moments;
    for (char c = 'a'; c <= 'z'; ++c) moments += std::string(",\"many-") + c + "\":1";
    return moments;
  }();
  handle_request(api, R"({"method":"note_first_data_drawn","args":[{"scripts":1700000000123,"Bad":1,"x y":2,)"
                      R"("frame":"soon","rendered":1.5,"settled":[3],"a-very-long-name-beyond-the-limit":4)" +
                          many + "}]}");
  // A word without moments (an older page) is still answered.
  EXPECT_EQ(handle_request(api, R"({"method":"note_first_data_drawn","args":[]})"), "null");
  start_up_trace::enable(nullptr);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(out);
  EXPECT_NE(text.find("start-up drawn "), std::string::npos) << text;
  EXPECT_NE(text.find("start-up page-scripts 1700000000123\n"), std::string::npos) << text;
  for (const char* dropped : {"Bad", "x y", "frame", "rendered", "settled", "a-very-long"})
    EXPECT_EQ(text.find(std::string("page-") + dropped), std::string::npos) << dropped << "\n" << text;
  // At most a handful of moments, however many are sent.
  int moments = 0;
  for (std::size_t at = text.find("start-up page-"); at != std::string::npos; at = text.find("start-up page-", at + 1))
    ++moments;
  EXPECT_EQ(moments, 16) << text;
}

TEST_F(BridgeRequest, BrokenUtf8InATitleIsReplacedNotFailed) {
  db::init_db();
  std::string started = timestamp_text(system_clock().local_now());
  db::insert_activity("app", std::string("bad \xff title"), "c", started, 5);
  std::string text = handle_request(api, R"({"method":"get_today_raw","args":[]})");
  EXPECT_EQ(text, "[{\"process_name\":\"app\",\"window_title\":\"bad \xEF\xBF\xBD title\",\"category\":\"c\",\"started_at\":\"" +
                      started + R"(","duration_seconds":5}])");
}

// --- Periods -----------------------------------------------------------------

TEST_F(ApiTest, PeriodReportSumsCategoriesDaysProgramsAndTitlesOfWholeDays) {
  // Before, inside (both ends) and after the period 2026-03-01..2026-03-02.
  db::insert_activity("code", "a.cpp", "Work", "2026-02-28T23:59:59", 1000);
  db::insert_activity("code", "a.cpp", "Work", "2026-03-01T00:00:00", 600);
  db::insert_activity("code", "b.cpp", "Work", "2026-03-01T10:00:00.500000", 300);
  db::insert_activity("firefox", "Docs — Mozilla Firefox", "Web", "2026-03-02T09:00:00", 900);
  db::insert_activity("firefox", std::nullopt, "Web", "2026-03-02T09:30:00", 60);
  db::insert_activity("firefox", "", "Web", "2026-03-02T09:40:00", 40);
  db::insert_activity("code", "a.cpp", "Work", "2026-03-02T23:59:59.999999", 100);
  db::insert_activity("code", "a.cpp", "Work", "2026-03-03T00:00:00", 5000);

  const json r = call("get_period_report", {"2026-03-01", "2026-03-02"});
  EXPECT_EQ(r["total_seconds"], 2000);
  EXPECT_EQ(r["categories"], json::parse(R"([{"category":"Web","total_seconds":1000},
                                             {"category":"Work","total_seconds":1000}])"));
  EXPECT_EQ(r["days"], json::parse(R"([{"day":"2026-03-01","category":"Work","total_seconds":900},
                                       {"day":"2026-03-02","category":"Web","total_seconds":1000},
                                       {"day":"2026-03-02","category":"Work","total_seconds":100}])"));
  // Equal totals go by name; a missing and an empty title are both "untitled".
  EXPECT_EQ(r["programs"], json::parse(R"([
      {"process_name":"code","total_seconds":1000,"titles":[
          {"window_title":"a.cpp","total_seconds":700},{"window_title":"b.cpp","total_seconds":300}]},
      {"process_name":"firefox","total_seconds":1000,"titles":[
          {"window_title":"Docs — Mozilla Firefox","total_seconds":900},{"window_title":null,"total_seconds":100}]}])"));
  EXPECT_EQ(r["program_count"], 2);
  EXPECT_EQ(call("get_period_categories", {"2026-03-03", "2026-03-03"}),
            json::parse(R"([{"category":"Work","total_seconds":5000}])"));
  EXPECT_EQ(call("get_period_report", {"2027-01-01", "2027-01-01"})["programs"], json::array());

  // The day's timeline in the order of the day.
  const json timeline = call("get_day_timeline", {"2026-03-02"});
  ASSERT_EQ(timeline.size(), 4u);
  EXPECT_EQ(timeline[0]["started_at"], "2026-03-02T09:00:00");
  EXPECT_EQ(timeline[3]["started_at"], "2026-03-02T23:59:59.999999");
  EXPECT_EQ(timeline[1]["window_title"], nullptr);
}

TEST_F(ApiTest, PeriodArgumentsAreCheckedLikeEveryOtherCall) {
  const FailedCall cases[] = {
      {"get_period_report", json::array({"2026-03-01"})},
      {"get_period_report", json::array({"2026-03-02", "2026-03-01"})},
      {"get_period_report", json::array({"2026-02-30", "2026-03-01"})},
      {"get_period_report", json::array({"2026-3-1", "2026-03-01"})},
      {"get_period_report", json::array({"2026-03-01%", "2026-03-01"})},
      {"get_period_report", json::array({20260301, "2026-03-01"})},
      {"get_period_report", json::array({"2000-01-01", "2026-03-01"})},
      {"get_period_categories", json::array({"２٠26-03-01", "2026-03-01"})},
      {"get_day_timeline", json::array({"yesterday"})},
      {"get_day_timeline", json::array()},
      {"export_csv_period", json::array({"2026-03-01", nullptr})},
      {"pause_tracking", json::array({0})},
      {"pause_tracking", json::array({-15})},
      {"pause_tracking", json::array({36 * 60 + 1})},
      {"pause_tracking", json::array({true})},
      {"set_tracking", json::array({"yes"})},
      {"set_week_start", json::array({6})},
      {"set_category_color", json::array({"Work", 0xff0000})},
      {"save_goal_with_kind", json::array({"Work", 10, nullptr})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    EXPECT_THROW(dispatch(api, c.method, c.args), CallError);
  }
  // A ten-year period is still answered.
  EXPECT_EQ(call("get_period_report", {"2016-03-03", "2026-03-01"})["total_seconds"], 0);
  EXPECT_EQ(call("get_tracking_status")["tracking"], false);
}

TEST_F(ApiTest, GoalsWithKindsAcceptOnlyKnownCategoriesAndSensibleMinutes) {
  db::insert_activity("code", "a", "برنامه\u200cنویسی", today_at("09:00:00"), 40 * 60);
  db::insert_activity("telegram", "a", "پیام\u200cرسان", today_at("10:00:00"), 32 * 60);
  struct Case {
    json category, minutes, kind, answer;
  };
  const json category_refused = {{"status", "invalid"}, {"reason", "category"}};
  const json minutes_refused = {{"status", "invalid"}, {"reason", "minutes"}};
  const Case cases[] = {
      {"برنامه نویسی", 30, "at_least", category_refused},  // a space, not the joiner
      {"  ", 30, "at_least", category_refused},
      {"Nope", 30, "at_most", category_refused},
      {"برنامه\u200cنویسی", 0, "at_least", minutes_refused},
      {"برنامه\u200cنویسی", -5, "at_least", minutes_refused},
      {"برنامه\u200cنویسی", 1441, "at_least", minutes_refused},
      {"برنامه\u200cنویسی", "abc", "at_least", minutes_refused},
      {"برنامه\u200cنویسی", true, "at_least", minutes_refused},
      {"برنامه\u200cنویسی", 30, "sometimes", {{"status", "invalid"}, {"reason", "kind"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category.dump() + " " + c.minutes.dump() + " " + c.kind.dump());
    EXPECT_EQ(call("save_goal_with_kind", {c.category, c.minutes, c.kind}), c.answer);
  }
  EXPECT_EQ(call("get_goals"), json::array());

  // A category of the shipped rules counts as known even before it is used.
  EXPECT_EQ(call("save_goal_with_kind", {"مرورگر", 20, "at_least"}), json({{"status", "success"}}));
  EXPECT_EQ(call("save_goal_with_kind", {"برنامه\u200cنویسی", "۳۰", "at_least"}), json({{"status", "success"}}));
  EXPECT_EQ(call("save_goal_with_kind", {"پیام\u200cرسان", 30, "at_most"}), json({{"status", "success"}}));
  std::map<std::string, json> by_category;
  for (const auto& g : call("get_goals_progress")) by_category[g["category"]] = g;
  EXPECT_EQ(by_category["برنامه\u200cنویسی"]["state"], "done");
  EXPECT_EQ(by_category["مرورگر"]["state"], "progress");
  // 32 minutes against a limit of 30 is a warning, not a success.
  EXPECT_EQ(by_category["پیام\u200cرسان"]["kind"], "at_most");
  EXPECT_EQ(by_category["پیام\u200cرسان"]["state"], "over");
  // Back to "at least": the limit entry goes.
  EXPECT_EQ(call("save_goal_with_kind", {"پیام\u200cرسان", 30, "at_least"}), json({{"status", "success"}}));
  EXPECT_EQ(call("get_settings")["goal_kinds"], json::object());
}

TEST_F(ApiTest, WeekStartAndCategoryColoursAreKeptAfterTheEarlierSettings) {
  EXPECT_EQ(call("set_week_start", {"monday"}), json({{"status", "success"}}));
  EXPECT_EQ(call("set_week_start", {"friday"}), json({{"status", "invalid"}}));
  EXPECT_EQ(call("set_category_color", {" Work ", "#A1B2C3"}), json({{"status", "success"}}));
  EXPECT_EQ(call("set_category_color", {"Web", "red"}), json({{"status", "invalid"}}));
  EXPECT_EQ(call("set_category_color", {"", "#000000"}), json({{"status", "invalid"}}));
  EXPECT_EQ(call("set_category_color", {"Play", "#000000"}), json({{"status", "success"}}));
  EXPECT_EQ(call("set_category_color", {"Play", ""}), json({{"status", "success"}}));
  const json s = call("get_settings");
  EXPECT_EQ(s["week_start"], "monday");
  EXPECT_EQ(s["category_colors"], json({{"Work", "#a1b2c3"}}));
  std::vector<std::string> keys;
  const json file = json::parse(read_file(dir / "settings.json"));
  for (const auto& [k, v] : file.items()) keys.push_back(k);
  const std::vector<std::string> expected = {"poll_interval", "run_on_startup", "openrouter_api_key", "openrouter_model",
                                             "streak_threshold_minutes", "idle_threshold_minutes",
                                             "idle_exempt_categories", "week_start", "category_colors", "goal_kinds",
                                             "never_record_programs", "never_store_title_programs",
                                             "hide_private_window_titles", "ai_summary_include_tasks", "rest_days",
                                             "day_starts_at", "alerts", "sync"};
  EXPECT_EQ(keys, expected);
}

TEST_F(ApiTest, PauseStopsTrackingUntilItEndsOrIsCancelled) {
  const json paused = call("pause_tracking", {15});
  EXPECT_EQ(paused["tracking"], false);
  EXPECT_GT(paused["pause_seconds_left"].get<std::int64_t>(), 14 * 60);
  EXPECT_LE(paused["pause_seconds_left"].get<std::int64_t>(), 15 * 60);
  // A stop ends the pending restart.
  EXPECT_EQ(call("set_tracking", {false}), json({{"tracking", false}, {"pause_seconds_left", 0}}));
}

TEST_F(ApiTest, PeriodExportWritesOnlyThePeriodsSegments) {
  db::insert_activity("code", "a", "Work", "2026-03-01T09:00:00", 60);
  db::insert_activity("code", "b", "Work", "2026-03-02T09:00:00", 60);
  db::insert_activity("code", "c", "Work", "2026-03-03T09:00:00", 60);
  FolderDialog dialog(dir);
  Api with_dialog{&dialog, nullptr, DEAD_SERVICE};
  const json answer = dispatch(with_dialog, "export_csv_period", {"2026-03-02", "2026-03-03"});
  ASSERT_EQ(answer["status"], "success");
  // The suggested name is dated as the user reads dates.
  const fs::path written = dir / fs::path(u8"اوروانتا ۱۴۰۴-۱۲-۱۱ تا ۱۴۰۴-۱۲-۱۲.csv");
  EXPECT_EQ(answer["path"], path_text(written));
  const std::string text = read_file(written);
  EXPECT_EQ(text, "\xEF\xBB\xBFprocess_name,window_title,category,started_at,duration_seconds\r\n"
                  "code,c,Work,2026-03-03T09:00:00,60\r\ncode,b,Work,2026-03-02T09:00:00,60\r\n");
  EXPECT_EQ(dispatch(with_dialog, "export_csv_period", {"2026-04-01", "2026-04-30"}), json({{"status", "empty"}}));
}

}  // namespace
}  // namespace orvanta::app
