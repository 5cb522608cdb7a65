// The alert rules, pass by pass against a scripted clock: each threshold said
// once per day, nothing to someone away, behind a locked screen, paused or in
// quiet hours, a correction that moves time out of a category, midnight, the
// break reminder's snooze and skip, and the day's summary.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "alerts.h"

using namespace orvanta;
using namespace orvanta::alerts;
using namespace std::chrono;

namespace {

const std::string WORK = "برنامه\u200cنویسی";
const std::string CHAT = "گفتگو";

// What is stored: day totals, goals, a generation a correction bumps, and what
// was said (kept across engines, as across restarts).
class StoredData final : public Source {
 public:
  std::map<std::string, std::map<std::string, std::int64_t>> totals;  // day key -> category -> seconds
  std::vector<Goal> goal_list;
  std::uint64_t gen = 0;
  std::map<std::string, std::set<std::string>> kept;
  int reads = 0;

  std::map<std::string, std::int64_t> day_totals(year_month_day day) override {
    ++reads;
    return totals[date_key(day)];
  }
  std::vector<Goal> goals() override {
    ++reads;
    return goal_list;
  }
  std::uint64_t generation() override { return gen; }
  std::set<std::string> said(year_month_day day) override { return kept[date_key(day)]; }
  void keep_said(year_month_day day, const std::set<std::string>& s) override { kept[date_key(day)] = s; }
};

// One minute of the user's day at a time. Time worked goes to the open
// segment; `write` closes it into a stored row, as the tracker does.
class Day {
 public:
  Day(StoredData& data, Options options) : data_(data), engine_(data), options_(std::move(options)) {}

  // Passes one minute per step in `category` (present unless told), and
  // gives each notice as "MINUTE kind:category".
  void work(int minutes, const std::string& category, bool present = true, bool continued = true) {
    for (int i = 0; i < minutes; ++i) {
      clock_ += 1min;
      mono_ += 1min;
      if (open_category_ != category) write();
      open_category_ = category;
      if (present && !category.empty()) open_ += 60;
      pass(present, i > 0 || continued);
    }
  }
  // The open segment becomes a stored row (as when the program changes).
  void write() {
    if (open_ > 0 && !open_category_.empty()) {
      data_.totals[date_key(day_)][open_category_] += open_;
      written_.push_back({day_, open_category_, open_});
    }
    open_ = 0;
  }
  void pass(bool present = true, bool continued = true) {
    if (clock_ >= 24h) {
      write();
      clock_ -= 24h;
      day_ = year_month_day(sys_days(day_) + days(1));
    }
    Moment m;
    m.wall = {day_, duration_cast<microseconds>(clock_)};
    m.mono = steady_clock::time_point(mono_);
    m.continued = continued;
    m.present = present;
    m.category = open_category_;
    m.open_seconds = open_;
    m.written = std::move(written_);
    written_.clear();
    const Outcome out = engine_.observe(m, options_);
    over_limit = out.over_limit;
    for (const Notice& n : out.notices) {
      said.push_back(std::to_string(duration_cast<minutes>(clock_).count()) + " " +
                     said_key(n.kind, n.category));
      texts.push_back(n.title + " | " + n.body);
    }
  }
  // A correction that moves stored time of `category` elsewhere.
  void correct(const std::string& category, std::int64_t seconds_out) {
    data_.totals[date_key(day_)][category] -= seconds_out;
    ++data_.gen;
  }

  Engine& engine() { return engine_; }
  Options& options() { return options_; }
  std::vector<std::string> said;
  std::vector<std::string> texts;
  bool over_limit = false;

 private:
  StoredData& data_;
  Engine engine_;
  Options options_;
  year_month_day day_{year(2026), month(12), std::chrono::day(17)};
  minutes clock_{9 * 60};  // 09:00
  minutes mono_{1000};
  std::string open_category_;
  std::int64_t open_ = 0;
  std::vector<WrittenRow> written_;
};

Options all_on() {
  Options o;
  o.limit_reached = o.limit_near = o.goal_met = true;
  o.limit_categories = {CHAT};
  return o;
}

using Said = std::vector<std::string>;

}  // namespace

TEST(Alerts, EachThresholdIsSaidOnceADayWhenItIsCrossed) {
  StoredData data;
  data.goal_list = {{CHAT, 30}, {WORK, 60}};
  data.totals["2026-12-17"] = {{WORK, 50 * 60}};  // already stored before the start
  Day day(data, all_on());
  day.work(20, WORK);          // 09:01–09:20: the goal of 60 minutes is met at 09:10
  day.work(40, CHAT);          // 80 % of 30 at 09:44, the limit at 09:50
  day.work(5, WORK);           // back under nothing new
  day.work(10, CHAT);          // still over: said once only
  EXPECT_EQ(day.said, (Said{"550 goal_met:" + WORK, "584 limit_near:" + CHAT, "590 limit_reached:" + CHAT}));
  EXPECT_TRUE(day.over_limit);
  EXPECT_EQ(day.texts.at(2), "سقف زمان پر شد | زمان «گفتگو» امروز به ۳۰ دقیقه رسید؛ سقف روزانهٔ آن ۳۰ دقیقه است.");
  EXPECT_EQ(day.texts.at(0),
            "هدف امروز برآورده شد | زمان «" + WORK + "» امروز به ۱ ساعت رسید و هدف روزانهٔ ۱ ساعت برآورده شد.");
}

TEST(Alerts, NothingIsSaidToSomeoneAwayOrInQuietHoursAndWhatCameDueIsSaidOnceTheyAreBack) {
  // 09:05–09:40 is quiet, or the user is away (a locked screen is the same
  // to the rules: the tracker reports neither as present).
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet hours" : "away");
    StoredData data;
    data.goal_list = {{CHAT, 10}};
    Options o = all_on();
    o.summary_at = minutes(9 * 60 + 20);
    o.break_reminder = true;
    o.break_minutes = 20;
    if (quiet) {
      o.quiet_from = minutes(9 * 60 + 5);
      o.quiet_to = minutes(9 * 60 + 40);
    }
    Day day(data, o);
    day.work(4, CHAT);
    day.work(35, CHAT, /*present=*/quiet);
    EXPECT_EQ(day.said, Said{});
    day.work(2, CHAT);
    if (quiet) {
      // The limit was passed at 09:10: its early word is left out.
      EXPECT_EQ(day.said, (Said{"580 limit_reached:" + CHAT, "580 day_summary:", "581 break_due:"}));
    } else {
      EXPECT_EQ(day.said, (Said{"580 day_summary:"}));
    }
  }
}

TEST(Alerts, ACorrectionThatMovesTimeOutDelaysTheLimitAndMidnightStartsAFreshDay) {
  StoredData data;
  data.goal_list = {{CHAT, 30}};
  Options o;
  o.limit_reached = true;
  o.limit_categories = {CHAT};
  Day day(data, o);
  day.work(20, CHAT);
  day.work(1, WORK);      // the chat segment is stored: 20 minutes
  day.correct(CHAT, 15 * 60);
  day.work(20, CHAT);     // 5 + 20 = 25: not yet
  EXPECT_EQ(day.said, Said{});
  day.work(5, CHAT);
  EXPECT_EQ(day.said, (Said{"586 limit_reached:" + CHAT}));
  // Working on past midnight: the new day counts from 00:00 and says it again.
  day.work(14 * 60 + 33, WORK);
  day.work(31, CHAT);
  EXPECT_EQ(day.said, (Said{"586 limit_reached:" + CHAT, "49 limit_reached:" + CHAT}));
}

TEST(Alerts, ARestartTheSameDayRepeatsNothing) {
  StoredData data;
  data.goal_list = {{CHAT, 10}};
  {
    Day day(data, all_on());
    day.work(12, CHAT);
    ASSERT_EQ(day.said.size(), 2u);
    day.write();
  }
  Day again(data, all_on());
  again.work(5, CHAT);
  EXPECT_EQ(again.said, Said{});
  EXPECT_TRUE(again.over_limit);
}

TEST(Alerts, TheBreakReminderFollowsContinuousWorkAndItsSnoozeAndSkip) {
  StoredData data;
  Options o;
  o.break_reminder = true;
  o.break_minutes = 50;
  Day day(data, o);
  day.work(49, WORK);
  day.work(3, WORK, /*present=*/false);  // away: a break
  day.work(51, WORK);                    // 50 minutes from 09:53
  ASSERT_EQ(day.said, (Said{"643 break_due:"}));
  EXPECT_EQ(day.texts.at(0), "وقت استراحت | ۵۰ دقیقه است که پیوسته کار می\u200cکنید. چند دقیقه\u200cای از رایانه فاصله بگیرید.");
  day.engine().snooze_break();
  day.work(10, WORK);
  day.engine().skip_break();
  day.work(49, WORK);
  // A pause (or a suspend): the next pass does not continue the last one.
  day.work(1, WORK, true, /*continued=*/false);
  day.work(49, WORK);
  EXPECT_EQ(day.said, (Said{"643 break_due:", "653 break_due:"}));
  day.work(1, WORK);
  EXPECT_EQ(day.said, (Said{"643 break_due:", "653 break_due:", "753 break_due:"}));
}

TEST(Alerts, TheDaySummaryComesOnceWhenItsHourPassesWithTotalsAndGoals) {
  StoredData data;
  data.goal_list = {{WORK, 60}, {CHAT, 30}};
  data.totals["2026-12-17"] = {{WORK, 90 * 60}, {CHAT, 45 * 60}};
  Options o;
  o.summary_at = minutes(9 * 60 + 30);
  o.limit_categories = {CHAT};
  Day day(data, o);
  day.work(40, WORK);
  EXPECT_EQ(day.said, (Said{"570 day_summary:"}));
  EXPECT_EQ(day.texts.at(0),
            "خلاصهٔ امروز | امروز ۲ ساعت و ۴۵ دقیقه ثبت شد. بیشترین زمان: «" + WORK +
                "» ۲ ساعت، «گفتگو» ۴۵ دقیقه. هدف\u200cها: ۱ از ۱ برآورده شد. سقف\u200cها: ۰ از ۱ رعایت شد.");
}

TEST(Alerts, WithEveryKindOffNothingIsReadOrSaid) {
  StoredData data;
  data.goal_list = {{CHAT, 1}};
  Options o;
  o.limit_categories = {CHAT};
  Day day(data, o);
  day.work(30, CHAT);
  EXPECT_EQ(data.reads, 0);
  EXPECT_EQ(day.said, Said{});
  EXPECT_FALSE(day.over_limit);
}

TEST(Alerts, StoredChoicesAreCheckedAndHandEditsReadAsOff) {
  const json good = {{"limit_reached", true}, {"break_minutes", "۲۵"}, {"quiet_from", "22:00"}, {"quiet_to", "07:30"}};
  const json stored = checked_settings(good);
  EXPECT_EQ(stored["break_minutes"], 25);
  EXPECT_EQ(stored["summary_at"], "");
  for (const json& bad : {json{{"limit_reached", "yes"}}, json{{"break_minutes", 0}}, json{{"break_minutes", 601}},
                          json{{"summary_at", "25:00"}}, json{{"unknown", true}}, json(json::array())}) {
    EXPECT_THROW(checked_settings(bad), std::invalid_argument) << bad.dump();
  }
  const Options read = options_of(
      {{"goal_kinds", {{CHAT, "at_most"}, {WORK, "at_least"}}},
       {"alerts", {{"limit_reached", "true"}, {"goal_met", true}, {"break_minutes", -3}, {"quiet_from", "22:00"},
                   {"quiet_to", "07:30"}, {"summary_at", 7}}}});
  EXPECT_FALSE(read.limit_reached);
  EXPECT_TRUE(read.goal_met);
  EXPECT_EQ(read.break_minutes, DEFAULT_BREAK_MINUTES);
  EXPECT_FALSE(read.summary_at);
  EXPECT_EQ(read.limit_categories, std::set<std::string>{CHAT});
  EXPECT_TRUE(read.quiet_at(minutes(23 * 60)));
  EXPECT_TRUE(read.quiet_at(minutes(7 * 60)));
  EXPECT_FALSE(read.quiet_at(minutes(7 * 60 + 30)));
  EXPECT_EQ(duration_words(29), "کمتر از یک دقیقه");
  EXPECT_EQ(duration_words(3600 + 5 * 60), "۱ ساعت و ۵ دقیقه");
}
