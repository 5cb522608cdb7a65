// Importing earlier history: ActivityWatch's export (away time left out by
// the AFK buckets, UTC turned into local time and split at local midnight)
// and Orvanta's own CSV; recorded time never doubled, a second import of the
// same file changing nothing, every kind of bad input refused with its place
// named and nothing half stored, and the whole import undone.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "app/csv_export.h"
#include "app/history_import.h"
#include "corrections.h"
#include "db.h"
#include "test_support.h"

using namespace orvanta;
using namespace orvanta::app;
namespace fs = std::filesystem;

namespace {

// The local zone for a test: Tehran's +03:30 (no daylight saving), written
// the way both the C library and Windows' read it.
class Zone {
 public:
  explicit Zone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~Zone() { tzset(); }

 private:
  orvanta::testing::ScopedEnv env_;
};

std::vector<std::string> rows() {
  std::vector<std::string> out;
  for (const auto& r : db::query_all_raw())
    out.push_back(r.process_name + "|" + r.window_title.value_or("") + "|" + r.category + "|" + r.started_at + "|" +
                  std::to_string(r.duration_seconds));
  std::sort(out.begin(), out.end());
  return out;
}

// An ActivityWatch export of one host: window events (app, title, start in
// UTC, seconds) and AFK events (status, start, seconds).
struct Event {
  std::string a, b, start;
  double seconds;
};
std::string aw_export(const std::vector<Event>& window, const std::vector<Event>& afk,
                      const std::string& window_type = "currentwindow") {
  json buckets = json::object();
  json w = json::array(), a = json::array();
  for (const auto& e : window)
    w.push_back({{"timestamp", e.start}, {"duration", e.seconds}, {"data", {{"app", e.a}, {"title", e.b}}}});
  for (const auto& e : afk) a.push_back({{"timestamp", e.start}, {"duration", e.seconds}, {"data", {{"status", e.a}}}});
  buckets["aw-watcher-window_laptop"] = {{"id", "aw-watcher-window_laptop"}, {"type", window_type},
                                         {"hostname", "laptop"}, {"events", w}};
  buckets["aw-watcher-afk_laptop"] = {{"id", "aw-watcher-afk_laptop"}, {"type", "afkstatus"},
                                      {"hostname", "laptop"}, {"events", a}};
  return json{{"buckets", buckets}}.dump();
}

class ImportTest : public orvanta::testing::TempDataDir {
 protected:
  void SetUp() override {
    TempDataDir::SetUp();
    db::init_db();
    std::ofstream(dir / "categories.json") << R"({"code": "برنامه‌نویسی", "firefox": "مرورگر"})";
  }
  fs::path file(const std::string& name, const std::string& content) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  Zone zone{"IRT-03:30"};
};

}  // namespace

TEST_F(ImportTest, ActivityWatchTimeCountsOnlyWhileNotAwayInLocalTimeSplitAtMidnight) {
  const fs::path f = file("aw.json", aw_export(
      {{"code", "main.cpp", "2026-03-10T06:00:00.000000+00:00", 1800},    // 09:30 local, away from 06:20 UTC
       {"firefox", "news", "2026-03-10T20:00:00Z", 3600},                 // 23:30–00:30 local
       {"unknown-app", "x", "2026-03-11T05:00:00+00:00", 60}},
      {{"not-afk", "", "2026-03-10T05:50:00+00:00", 1800},
       {"afk", "", "2026-03-10T06:20:00+00:00", 1200},
       {"not-afk", "", "2026-03-10T19:00:00+00:00", 40000}}));
  const ImportSummary preview = preview_import(f, {});
  EXPECT_TRUE(rows().empty());
  const ImportSummary done = import_history(f, {});
  EXPECT_EQ(to_json(preview), to_json(done));
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "code|main.cpp|برنامه‌نویسی|2026-03-10T09:30:00|1200",
                        "firefox|news|مرورگر|2026-03-10T23:30:00|1800",
                        "firefox|news|مرورگر|2026-03-11T00:00:00|1800",
                        "unknown-app|x|" + std::string(DEFAULT_CATEGORY) + "|2026-03-11T08:30:00|60",
                    }));
  EXPECT_EQ(done.segments, 4);
  EXPECT_EQ(done.away_seconds, 600);
  EXPECT_EQ(done.first_day, "2026-03-10");
  EXPECT_EQ(done.days, 2);
  EXPECT_EQ(done.unruled, std::vector<std::string>{"unknown-app"});
}

TEST_F(ImportTest, RecordedTimeIsLeftOutAndASecondImportChangesNothing) {
  db::insert_activity("code", "tracked", "برنامه‌نویسی", "2026-03-10T09:40:00", 600);
  const fs::path f = file("aw.json", aw_export({{"code", "main.cpp", "2026-03-10T06:00:00Z", 1800}}, {}));
  const ImportSummary first = import_history(f, {});
  EXPECT_EQ(first.overlap_seconds, 600);
  EXPECT_EQ(rows(), (std::vector<std::string>{"code|main.cpp|برنامه‌نویسی|2026-03-10T09:30:00|600",
                                              "code|main.cpp|برنامه‌نویسی|2026-03-10T09:50:00|600",
                                              "code|tracked|برنامه‌نویسی|2026-03-10T09:40:00|600"}));
  const auto before = rows();
  const ImportSummary again = import_history(f, {});
  EXPECT_EQ(again.segments, 0);
  EXPECT_EQ(again.overlap_seconds, 1800);
  EXPECT_EQ(rows(), before);
}

TEST_F(ImportTest, OrvantasOwnCsvComesBackAsItWasExportedAndTheImportIsUndoneWhole) {
  db::insert_activity("code", "=cmd|' /C calc'!A0", "کار", "2026-03-10T09:00:00.250000", 90);
  db::insert_activity("firefox", "a, \"quoted\"\nline", "مرورگر", "2026-03-11T10:00:00", 30);
  const auto exported = rows();
  write_csv_export(dir / "export.csv");
  corrections::delete_period(corrections::period_of("2026-03-01", "2026-03-31"));
  ASSERT_TRUE(rows().empty());
  // Today's rules, or the file's own categories.
  import_history(dir / "export.csv", {});
  EXPECT_EQ(rows().front(), "code|=cmd|' /C calc'!A0|برنامه‌نویسی|2026-03-10T09:00:00.250000|90");
  corrections::undo_import();
  EXPECT_TRUE(rows().empty());
  import_history(dir / "export.csv", {true});
  auto back = rows();
  EXPECT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1], exported[1]);
  EXPECT_EQ(corrections::undo_state()["import"]["segments"], 2);
  EXPECT_EQ(corrections::undo_import().segments, 2);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(corrections::undo_state()["import"].is_null());
}

TEST_F(ImportTest, BadInputIsRefusedWithItsPlaceNamedAndNothingIsStored) {
  const std::string good = R"({"timestamp": "2026-03-10T06:00:00Z", "duration": 60, "data": {"app": "code", "title": "t"}})";
  auto aw = [&](const std::string& type, const std::string& second_event) {
    return R"({"buckets": {"w": {"type": ")" + type + R"(", "hostname": "h", "events": [)" + good + "," +
           second_event + "]}}}";
  };
  const std::string csv_head = "\xEF\xBB\xBFprocess_name,window_title,category,started_at,duration_seconds\r\n";
  const std::string csv_good = "code,t,c,2026-03-10T09:00:00,60\r\n";
  const struct {
    const char* name;
    std::string content;
    std::string says;  // a part of the message
  } cases[] = {
      {"truncated JSON", aw("currentwindow", good).substr(0, 150), "JSON"},
      {"not an export", R"([{"a": 1}])", "ActivityWatch"},
      {"unknown bucket type", aw("something.else", good), "«something.else»"},
      {"negative duration", aw("currentwindow", R"({"timestamp": "2026-03-10T07:00:00Z", "duration": -5, "data": {"app": "a"}})"),
       "رویداد ۲ از bucket «w»"},
      {"absurd duration", aw("currentwindow", R"({"timestamp": "2026-03-10T07:00:00Z", "duration": 1e9, "data": {"app": "a"}})"),
       "۴۸ ساعت"},
      {"before 1970", aw("currentwindow", R"({"timestamp": "1969-12-31T07:00:00Z", "duration": 5, "data": {"app": "a"}})"),
       "۱۹۷۰ تا ۲۱۰۰"},
      {"bad time", aw("currentwindow", R"({"timestamp": "yesterday", "duration": 5, "data": {"app": "a"}})"),
       "«yesterday»"},
      {"no program", aw("currentwindow", R"({"timestamp": "2026-03-10T07:00:00Z", "duration": 5, "data": {}})"),
       "نام برنامهٔ رویداد ۲"},
      {"CSV of another program", "a,b\r\n1,2\r\n", "ستون"},
      {"CSV row of four cells", csv_head + csv_good + "code,t,c,2026-03-10T09:05:00\r\n", "سطر ۳"},
      {"CSV negative length", csv_head + csv_good + "code,t,c,2026-03-10T09:05:00,-1\r\n", "سطر ۳"},
      {"CSV bad time", csv_head + csv_good + "code,t,c,10 March,5\r\n", "سطر ۳"},
      {"CSV after 2100", csv_head + csv_good + "code,t,c,2101-01-01T00:00:00,5\r\n", "۱۹۷۰ تا ۲۱۰۰"},
      {"CSV open quote", csv_head + csv_good + "code,\"t,c,2026-03-10T09:05:00,5\r\n", "نقل"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path f = file("bad", c.content);
    try {
      import_history(f, {});
      ADD_FAILURE() << "imported";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
    EXPECT_TRUE(rows().empty());
  }
  EXPECT_TRUE(corrections::undo_state()["import"].is_null());
}
