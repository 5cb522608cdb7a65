#include "settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "test_support.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using settings::load_settings;
using settings::save_settings;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Protected storage in memory; `reachable = false` acts like a keyring that
// cannot be reached.
class MemoryStore : public platform::SecretStore {
 public:
  std::optional<std::string> read() override {
    std::lock_guard lock(m);
    check();
    return secret;
  }
  void write(const std::string& s) override {
    std::lock_guard lock(m);
    check();
    secret = s;
  }
  void clear() override {
    std::lock_guard lock(m);
    check();
    secret.reset();
  }
  std::mutex m;
  std::optional<std::string> secret;
  bool reachable = true;

 private:
  void check() {
    if (!reachable) throw platform::SecretStoreError("no keyring here");
  }
};

using testing::ScopedEnv;

// Each test gets its own data directory and an in-memory key store.
class SettingsTest : public testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    store = std::make_shared<MemoryStore>();
    settings::use_secret_store(store);
    file = dir / "settings.json";
  }
  void TearDown() override {
    settings::use_secret_store(nullptr);
    TempDataDir::TearDown();
  }
  std::shared_ptr<MemoryStore> store;
  fs::path file;
};

constexpr const char* DEFAULT_FILE = R"({
  "poll_interval": 5,
  "run_on_startup": false,
  "openrouter_api_key": "",
  "openrouter_model": "minimax/minimax-m3:free",
  "streak_threshold_minutes": 120,
  "idle_threshold_minutes": 5,
  "idle_exempt_categories": [
    "رسانه"
  ],
  "week_start": "saturday",
  "category_colors": {},
  "goal_kinds": {},
  "never_record_programs": [],
  "never_store_title_programs": [],
  "hide_private_window_titles": true,
  "ai_summary_include_tasks": true,
  "rest_days": [
    5
  ],
  "day_starts_at": "06:00",
  "alerts": {
    "limit_reached": false,
    "limit_near": false,
    "goal_met": false,
    "break_reminder": false,
    "break_minutes": 50,
    "summary_at": "",
    "quiet_from": "",
    "quiet_to": ""
  },
  "sync": {
    "enabled": false,
    "folder": "",
    "share_titles": true
  }
})";

// The default file with another poll interval.
std::string default_file_with_poll_interval(int seconds) {
  std::string text = DEFAULT_FILE;
  const std::string from = "\"poll_interval\": 5";
  text.replace(text.find(from), from.size(), "\"poll_interval\": " + std::to_string(seconds));
  return text;
}

TEST_F(SettingsTest, NoFileLoadsTheDefaultsInOrderAndCreatesNoFile) {
  EXPECT_EQ(load_settings().dump(2, ' ', false), DEFAULT_FILE);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(settings::SETTINGS_PATH(), file);
}

TEST_F(SettingsTest, FileWithOnlyPollIntervalLoadsAsDefaultsWithItFirst) {
  spit(file, R"({"poll_interval": 10})");
  EXPECT_EQ(load_settings().dump(), R"({"poll_interval":10,"run_on_startup":false,"openrouter_api_key":"",)"
                                    R"("openrouter_model":"minimax/minimax-m3:free","streak_threshold_minutes":120,)"
                                    R"("idle_threshold_minutes":5,"idle_exempt_categories":["رسانه"],)"
                                    R"("week_start":"saturday","category_colors":{},"goal_kinds":{},)"
                                    R"("never_record_programs":[],"never_store_title_programs":[],)"
                                    R"("hide_private_window_titles":true,"ai_summary_include_tasks":true,"rest_days":[5],)"
                                    R"("day_starts_at":"06:00",)"
                                    R"("alerts":{"limit_reached":false,"limit_near":false,"goal_met":false,"break_reminder":false,"break_minutes":50,"summary_at":"","quiet_from":"","quiet_to":""},)"
                                    R"("sync":{"enabled":false,"folder":"","share_titles":true}})");
}

TEST_F(SettingsTest, SavedFileHasExactBytesWithPersianUnescapedAndUnknownKeysInOrder) {
  spit(file, R"({"zeta": {"list": [1, {}], "empty": []}, "openrouter_model": "مدل فارسی ۱",)"
             R"( "poll_interval": 7, "ratio": 2.5, "big": 1e300, "neg": -0.0, "name": "tab\there \"q\" é"})");
  save_settings(load_settings());
  EXPECT_EQ(slurp(file), R"({
  "poll_interval": 7,
  "run_on_startup": false,
  "openrouter_api_key": "",
  "openrouter_model": "مدل فارسی ۱",
  "streak_threshold_minutes": 120,
  "idle_threshold_minutes": 5,
  "idle_exempt_categories": [
    "رسانه"
  ],
  "week_start": "saturday",
  "category_colors": {},
  "goal_kinds": {},
  "never_record_programs": [],
  "never_store_title_programs": [],
  "hide_private_window_titles": true,
  "ai_summary_include_tasks": true,
  "rest_days": [
    5
  ],
  "day_starts_at": "06:00",
  "alerts": {
    "limit_reached": false,
    "limit_near": false,
    "goal_met": false,
    "break_reminder": false,
    "break_minutes": 50,
    "summary_at": "",
    "quiet_from": "",
    "quiet_to": ""
  },
  "sync": {
    "enabled": false,
    "folder": "",
    "share_titles": true
  },
  "zeta": {
    "list": [
      1,
      {}
    ],
    "empty": []
  },
  "ratio": 2.5,
  "big": 1e+300,
  "neg": -0.0,
  "name": "tab\there \"q\" é"
})");
}

TEST_F(SettingsTest, SaveWritesTheKeyMemberEmptyAndNeverTheKey) {
  json s = settings::DEFAULT_SETTINGS();
  s["openrouter_api_key"] = "sk-secret";
  save_settings(s);
  EXPECT_EQ(slurp(file), DEFAULT_FILE);
}

TEST_F(SettingsTest, SaveRefusesAnythingButAnObject) {
  EXPECT_THROW(save_settings(json::array({1})), settings::SettingsError);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsTest, UnknownKeysSurviveEverySetter) {
  const std::string before = R"({"first": "x", "poll_interval": 9, "nested": {"a": [true, null]}})";
  spit(file, before);
  settings::set_poll_interval(3);
  settings::set_streak_threshold(45);
  settings::set_openrouter_api_key("sk-1");
#ifndef _WIN32
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  settings::set_run_on_startup(true);
#endif
  const json saved = json::parse(slurp(file));
  EXPECT_EQ(saved["first"], "x");
  EXPECT_EQ(saved["nested"].dump(), R"({"a":[true,null]})");
  EXPECT_EQ(saved["poll_interval"], 3);
  EXPECT_EQ(saved["streak_threshold_minutes"], 45);
  EXPECT_EQ(saved["openrouter_api_key"], "");
}

struct WholeCase {
  json input;
  std::int64_t stored;
};

TEST_F(SettingsTest, SettersStoreTheWholeNumberAtLeastOne) {
  const std::vector<WholeCase> cases = {
      {0, 1},         {-5, 1},     {0.4, 1},          {7.9, 7},         {"۱۲", 12}, {"١٢", 12},
      {" 30 ", 30},   {true, 1},   {false, 1},        {"1_000", 1000},  {-7.9, 1},  {std::int64_t{1} << 40, std::int64_t{1} << 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(settings::set_poll_interval(c.input), c.stored);
    EXPECT_EQ(json::parse(slurp(file))["poll_interval"], c.stored);
    EXPECT_EQ(settings::set_streak_threshold(c.input), c.stored);
    EXPECT_EQ(json::parse(slurp(file))["streak_threshold_minutes"], c.stored);
  }
}

TEST_F(SettingsTest, NonNumericValueFailsBeforeAnythingIsWritten) {
  const std::vector<json> bad = {"abc", "12.5", "", "1__2", nullptr, json::array({1}), json::object(),
                                 std::numeric_limits<double>::quiet_NaN(), 1e300};
  for (const auto& v : bad) {
    SCOPED_TRACE(v.dump());
    EXPECT_THROW(settings::set_streak_threshold(v), ConversionError);
    EXPECT_THROW(settings::set_poll_interval(v), ConversionError);
  }
  EXPECT_FALSE(fs::exists(file));
  const std::string before = R"({"streak_threshold_minutes": 30})";
  spit(file, before);
  EXPECT_THROW(settings::set_streak_threshold("abc"), ConversionError);
  EXPECT_EQ(slurp(file), before);
}

TEST_F(SettingsTest, BrokenFileLoadsTheDefaultsAndEverySetterFailsNamingTheFileAndLeavesItAlone) {
  const std::vector<std::string> broken = {
      "{not json", "[1, 2]", "\"text\"", "", "42", "{\"a\": 1} trailing",
      std::string(100000, '[') + std::string(100000, ']'),
      "{\"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  store->secret = "sk-keep";
  for (const auto& content : broken) {
    SCOPED_TRACE(content.substr(0, 20));
    // A broken file is reported, whatever it holds; nothing may crash.
    spit(file, content);
    // The program goes on with the defaults and tells what is wrong.
    EXPECT_EQ(load_settings(), settings::DEFAULT_SETTINGS());
    const auto problem = settings::settings_problem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(file.string()), std::string::npos) << *problem;
    EXPECT_THROW(settings::set_poll_interval(3), settings::SettingsError);
    EXPECT_THROW(settings::set_idle_threshold(3), settings::SettingsError);
    EXPECT_THROW(settings::set_streak_threshold(3), settings::SettingsError);
    EXPECT_THROW(settings::set_openrouter_api_key("sk-new"), settings::SettingsError);
    EXPECT_THROW(settings::set_run_on_startup(true), settings::SettingsError);
    EXPECT_EQ(slurp(file), content);
    EXPECT_EQ(store->secret, "sk-keep");
  }
}

TEST_F(SettingsTest, ParseErrorNeverQuotesAPlainKeyFromTheFile) {
  for (const std::string content : {"{\"openrouter_api_key\": \"sk-or-v1-secret", "{\"openrouter_api_key\": sk-or-v1-secret}",
                                    "{\"openrouter_api_key\": \"sk-or-v1-se\ncret\"}"}) {
    SCOPED_TRACE(content);
    spit(file, content);
    const std::string what = settings::settings_problem().value_or("");
    EXPECT_EQ(what.find("sk-"), std::string::npos) << what;
    EXPECT_NE(what.find("parse error at line"), std::string::npos) << what;
  }
}

TEST_F(SettingsTest, NonObjectFileErrorSaysWhatTheFileHolds) {
  spit(file, "[1]");
  EXPECT_NE(settings::settings_problem().value_or("").find("array"), std::string::npos);
}

struct ReaderCase {
  json value;  // null member means "missing"
  bool missing;
  int interval;
  std::int64_t threshold;
};

TEST(SettingsReaders, HandEditedValuesNeverGiveAnIntervalBelowOneOrACrash) {
  const std::vector<ReaderCase> cases = {
      {10, false, 10, 10},
      {"fast", false, 5, 120},
      {-3, false, 1, 1},
      {0, false, 1, 1},
      {2.5, false, 2, 2},
      {0.2, false, 1, 1},
      {true, false, 5, 120},
      {false, false, 5, 120},
      {nullptr, false, 5, 120},
      {nullptr, true, 5, 120},
      {"15", false, 15, 15},
      {"۲۰", false, 20, 20},
      {json::array({3}), false, 5, 120},
      {json::object(), false, 5, 120},
      {1e300, false, 5, 120},
      {-1e300, false, 5, 120},
      {std::numeric_limits<std::uint64_t>::max(), false, 5, 120},
      {100000, false, 86400, 100000},
      {std::numeric_limits<std::int64_t>::max(), false, 86400, 1000000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + (c.missing ? " (missing)" : ""));
    json s = json::object();
    json t = json::object();
    if (!c.missing) {
      s["poll_interval"] = c.value;
      t["streak_threshold_minutes"] = c.value;
    }
    EXPECT_EQ(settings::effective_poll_interval(s), c.interval);
    EXPECT_EQ(settings::effective_streak_threshold(t), c.threshold);
  }
  EXPECT_EQ(settings::effective_poll_interval(json::array()), 5);
  EXPECT_EQ(settings::effective_streak_threshold("x"), 120);
}

TEST_F(SettingsTest, KeySetterTrimsStoresInKeyringAndClearsThePlainKeyInTheFile) {
  spit(file, R"({"openrouter_api_key": "sk-old-plain", "poll_interval": 8})");
  settings::set_openrouter_api_key(" \t sk-new\u00a0\n");
  EXPECT_EQ(store->secret, "sk-new");
  EXPECT_EQ(slurp(file), default_file_with_poll_interval(8));
  EXPECT_EQ(settings::load_api_key(), "sk-new");
}

TEST_F(SettingsTest, EmptyKeyRemovesTheEntryAndAnyPlainKey) {
  store->secret = "sk-1";
  spit(file, R"({"openrouter_api_key": "sk-old-plain"})");
  settings::set_openrouter_api_key("  ");
  EXPECT_EQ(store->secret, std::nullopt);
  EXPECT_EQ(settings::load_api_key(), "");
  EXPECT_EQ(json::parse(slurp(file))["openrouter_api_key"], "");
}

TEST_F(SettingsTest, PlainKeyInOldFileIsHonouredOnlyWhileTheStoreHoldsNone) {
  spit(file, R"({"openrouter_api_key": "sk-plain"})");
  EXPECT_EQ(settings::load_api_key(), "sk-plain");
  store->secret = "sk-stored";
  EXPECT_EQ(settings::load_api_key(), "sk-stored");
}

TEST_F(SettingsTest, OtherSettersMoveAPlainKeyIntoTheStoreInsteadOfDroppingIt) {
  spit(file, R"({"openrouter_api_key": "sk-plain"})");
  settings::set_poll_interval(4);
  EXPECT_EQ(store->secret, "sk-plain");
  EXPECT_EQ(json::parse(slurp(file))["openrouter_api_key"], "");
  EXPECT_EQ(settings::load_api_key(), "sk-plain");
}

TEST_F(SettingsTest, StoredKeyWinsOverAPlainKeyWhenSaving) {
  store->secret = "sk-stored";
  spit(file, R"({"openrouter_api_key": "sk-plain"})");
  save_settings(load_settings());
  EXPECT_EQ(store->secret, "sk-stored");
  EXPECT_EQ(json::parse(slurp(file))["openrouter_api_key"], "");
}

TEST_F(SettingsTest, UnreachableStoreFailsTheKeySetterAndNothingReachesTheFile) {
  store->reachable = false;
  EXPECT_THROW(settings::set_openrouter_api_key("sk-1"), platform::SecretStoreError);
  EXPECT_THROW(settings::set_openrouter_api_key(""), platform::SecretStoreError);
  EXPECT_FALSE(fs::exists(file));
  spit(file, R"({"openrouter_api_key": "sk-plain", "poll_interval": 6})");
  const std::string before = slurp(file);
  EXPECT_THROW(settings::set_openrouter_api_key("sk-1"), platform::SecretStoreError);
  EXPECT_EQ(slurp(file), before);
  // Everything else keeps working, and the old plain key is not lost.
  EXPECT_EQ(settings::load_api_key(), "sk-plain");
  EXPECT_EQ(settings::set_poll_interval(9), 9);
  const json saved = json::parse(slurp(file));
  EXPECT_EQ(saved["poll_interval"], 9);
  EXPECT_EQ(saved["openrouter_api_key"], "sk-plain");
}

TEST_F(SettingsTest, ConcurrentSettersLoseNoUpdateAndTheFileAlwaysParses) {
  spit(file, R"({"mine": "kept"})");
#ifndef _WIN32
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
#endif
  constexpr int ROUNDS = 40;
  std::atomic<bool> stop{false};
  // A thread's exception is kept and reported, so a failing call names its
  // cause instead of ending the whole test program. The reader may fail on
  // every turn; the first few failures say enough.
  std::mutex errors_mutex;
  std::vector<std::string> errors;
  int failures = 0;
  const auto note = [&](const std::string& what) {
    std::lock_guard lock(errors_mutex);
    if (failures++ < 5) errors.push_back(what);
  };
  std::thread reader([&] {
    while (!stop) {
      try {
        if (!json::parse(read_file(file)).is_object()) note("the file is not an object");
        load_settings();
      } catch (const std::exception& e) {
        note(std::string("reader: ") + e.what());
      }
      // A pause between reads, as every real reader has (the tracker reads
      // once a tick). Windows cannot replace a file while it is open, so a
      // reader that reopens it at once would starve the writers' retries.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto writer = [&](std::function<void(int)> set) {
    return std::thread([&, set] {
      try {
        for (int i = 1; i <= ROUNDS; ++i) set(i);
      } catch (const std::exception& e) {
        note(std::string("writer: ") + e.what());
      }
    });
  };
  std::vector<std::thread> writers;
  writers.push_back(writer([](int i) { settings::set_poll_interval(i); }));
  writers.push_back(writer([](int i) { settings::set_streak_threshold(1000 + i); }));
  writers.push_back(writer([](int i) { settings::set_openrouter_api_key("sk-" + std::to_string(i)); }));
#ifndef _WIN32
  writers.push_back(writer([](int i) { settings::set_run_on_startup(i % 2 == 0); }));
#endif
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  for (const auto& e : errors) ADD_FAILURE() << e;
  const json saved = json::parse(slurp(file));
  EXPECT_EQ(saved["mine"], "kept");
  EXPECT_EQ(saved["poll_interval"], ROUNDS);
  EXPECT_EQ(saved["streak_threshold_minutes"], 1000 + ROUNDS);
  EXPECT_EQ(saved["openrouter_api_key"], "");
  EXPECT_EQ(store->secret, "sk-" + std::to_string(ROUNDS));
#ifndef _WIN32
  EXPECT_EQ(saved["run_on_startup"], true);
  EXPECT_TRUE(fs::exists(dir / "config" / "autostart" / "orvanta.desktop"));
#endif
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

TEST_F(SettingsTest, ResetKeepsTheBrokenFileBesideAndSettersWorkAgain) {
  spit(file, "{\"poll_interval\": 7,}");
  const fs::path kept = settings::reset_settings();
  EXPECT_EQ(slurp(kept), "{\"poll_interval\": 7,}");
  EXPECT_FALSE(settings::settings_problem());
  EXPECT_EQ(settings::set_idle_threshold("۱۰"), 10);  // Persian digits
  EXPECT_EQ(load_settings()["idle_threshold_minutes"], 10);
  EXPECT_EQ(settings::set_idle_threshold(0), 1);
  // A file that reads has nothing to reset.
  EXPECT_EQ(settings::reset_settings(), fs::path());
  EXPECT_EQ(load_settings()["idle_threshold_minutes"], 1);
}

TEST(SettingsReaders, AwaySettingsFallBackToTheDefaultsForUnusableValues) {
  EXPECT_EQ(settings::effective_idle_threshold(json{{"idle_threshold_minutes", "x"}}), 5);
  EXPECT_EQ(settings::effective_idle_threshold(json{{"idle_threshold_minutes", 1e12}}), 24 * 60);
  EXPECT_EQ(settings::effective_idle_exempt_categories(json{{"idle_exempt_categories", "x"}}),
            std::vector<std::string>{"رسانه"});
  EXPECT_EQ(settings::effective_idle_exempt_categories(json{{"idle_exempt_categories", {" a ", 3, "b"}}}),
            (std::vector<std::string>{"a", "b"}));
}

// A hand-edited rest day list keeps its usable weekday numbers; a member
// that is missing or not a list gives Friday.
TEST(SettingsReaders, RestDaysKeepWeekdayNumbersAndFallBackToFriday) {
  using namespace std::chrono;
  const struct {
    json settings;
    std::vector<weekday> rest_days;
  } cases[] = {
      {json::object(), {Friday}},
      {json{{"rest_days", "friday"}}, {Friday}},
      {json{{"rest_days", json::array()}}, {}},
      {json{{"rest_days", {6, 5, 6}}}, {Saturday, Friday}},
      {json{{"rest_days", {0, 7, -1, 2.5, "3", true}}}, {Sunday}},
      {json("not an object"), {Friday}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    EXPECT_EQ(settings::effective_rest_days(c.settings), c.rest_days);
  }
}

}  // namespace
}  // namespace orvanta
