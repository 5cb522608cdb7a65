// Alerts: a word at the right moment — a limit reached (and, if wanted, near),
// a goal met, a break due, the day's summary. Decided from the tracker's own
// passes and the day's totals kept up to date from the rows it writes; the
// stored totals and goals are read again only at a new day, when the user
// turns an alert on, or after a correction or a goal change.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common.h"

namespace orvanta::alerts {

// The settings member holding the choices below.
inline constexpr const char* SETTINGS_KEY = "alerts";
inline constexpr std::int64_t DEFAULT_BREAK_MINUTES = 50;
inline constexpr std::int64_t MAX_BREAK_MINUTES = 600;
inline constexpr std::int64_t SNOOZE_MINUTES = 10;
// A limit's early word comes at this share of it, in percent.
inline constexpr std::int64_t NEAR_PERCENT = 80;

// The user's choices; every kind is off until turned on.
struct Options {
  bool limit_reached = false;
  bool limit_near = false;
  bool goal_met = false;
  bool break_reminder = false;
  std::int64_t break_minutes = DEFAULT_BREAK_MINUTES;
  std::optional<std::chrono::minutes> summary_at;  // time of day of the day's summary
  // Quiet hours, from the first time of day to the second (crossing midnight
  // when the second is earlier); none when either is missing or both equal.
  std::optional<std::chrono::minutes> quiet_from;
  std::optional<std::chrono::minutes> quiet_to;
  // Categories whose goal is a limit ("at most"); the others are "at least".
  std::set<std::string> limit_categories;

  bool any() const { return limit_reached || limit_near || goal_met || break_reminder || summary_at.has_value(); }
  bool quiet_at(std::chrono::minutes time_of_day) const;
};

// The stored form's defaults: {"limit_reached": false, "limit_near": false,
// "goal_met": false, "break_reminder": false, "break_minutes": 50,
// "summary_at": "", "quiet_from": "", "quiet_to": ""}.
const json& DEFAULT_SETTINGS();
// The choices a settings record holds; a member that is missing or unusable
// (a hand edit) reads as its default, so a broken value never turns an alert on.
Options options_of(const json& settings);
// Checks the page's alert choices and gives the stored form: the known
// members only, each of its type (times "HH:MM" or ""), break minutes 1–600.
// Throws std::invalid_argument naming the first bad member.
json checked_settings(const json& choices);

// A daily goal: at least or at most this many minutes in the category.
struct Goal {
  std::string category;
  std::int64_t minutes = 0;
};

// Where the engine reads what is stored: called from the tracker's thread,
// rarely (see the header's comment).
class Source {
 public:
  virtual ~Source() = default;
  // Seconds per category of the rows stored for that day.
  virtual std::map<std::string, std::int64_t> day_totals(std::chrono::year_month_day day) = 0;
  virtual std::vector<Goal> goals() = 0;
  // Changes whenever stored rows or goals change other than by the tracker's
  // own writes (a correction, a deletion, an undo, a goal set or removed).
  virtual std::uint64_t generation() = 0;
  // What was already said on that day (see said_key), kept across restarts
  // so that a restart never repeats a notice; and its update, which may
  // throw (the notice is said all the same).
  virtual std::set<std::string> said(std::chrono::year_month_day day) = 0;
  virtual void keep_said(std::chrono::year_month_day day, const std::set<std::string>& said) = 0;
};

// A row the tracker wrote: the day it counts on, its category and length.
struct WrittenRow {
  std::chrono::year_month_day day;
  std::string category;
  std::int64_t seconds = 0;
};

// What one pass of the tracker saw.
struct Moment {
  LocalDateTime wall;
  std::chrono::steady_clock::time_point mono;
  // The pass follows the previous one of the same run with no suspend between
  // them; false at a start, after a pause or a suspend (a break in itself).
  bool continued = false;
  // The user is at the computer: not away, the screen not locked.
  bool present = false;
  // The open segment's category and its seconds on this day; empty when no
  // segment is open.
  std::string category;
  std::int64_t open_seconds = 0;
  // Rows written since the previous pass.
  std::vector<WrittenRow> written;
};

enum class Kind { limit_near, limit_reached, goal_met, break_due, day_summary };
// "limit_reached:برنامه‌نویسی", "day_summary:": one notice of a day.
std::string said_key(Kind kind, const std::string& category);

// What to say. Actions are (id, label); "show" opens the dashboard on the
// category's goal, "snooze" and "skip" answer a break reminder.
struct Notice {
  Kind kind = Kind::break_due;
  std::string category;  // the goal's category; empty for a break or the summary
  std::string title;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;
};

// What a pass decided.
struct Outcome {
  std::vector<Notice> notices;
  // A limit of today is passed (shown on the tray icon while limit alerts are on).
  bool over_limit = false;
};

// Decides, pass by pass. observe() runs on the tracker's thread; snooze() and
// skip() may come from any thread.
class Engine {
 public:
  explicit Engine(Source& source) : source_(source) {}
  Outcome observe(const Moment& moment, const Options& options);
  // The break reminder's answers: again in SNOOZE_MINUTES, or after another
  // whole stretch of work.
  void snooze_break();
  void skip_break();

 private:
  void load(std::chrono::year_month_day day);
  std::int64_t total_of(const std::string& category, const Moment& moment) const;
  void decide_goals(const Moment& moment, const Options& options, Outcome& out);
  void decide_break(const Moment& moment, const Options& options, Outcome& out);
  Notice summary(const Moment& moment, const Options& options) const;

  Source& source_;
  std::mutex mutex_;  // the break state, which snooze and skip change
  std::optional<std::chrono::year_month_day> day_;
  std::uint64_t generation_ = 0;
  std::map<std::string, std::int64_t> closed_;  // seconds of the day's written rows
  std::vector<Goal> goals_;
  std::set<std::string> said_;  // today's notices, once each (said_key)
  // Marks a notice said; false when it was already.
  bool first_time(Kind kind, const std::string& category);
  std::optional<std::chrono::minutes> last_time_of_day_;
  bool summary_due_ = false;
  // Continuous activity: since when, when the reminder was last said, and a
  // snooze's end.
  std::optional<std::chrono::steady_clock::time_point> active_since_;
  std::optional<std::chrono::steady_clock::time_point> reminded_at_;
  std::optional<std::chrono::steady_clock::time_point> snoozed_until_;
  std::chrono::steady_clock::time_point last_mono_{};
};

// "۱ ساعت و ۵ دقیقه", "۴۵ دقیقه", "۲ ساعت": whole minutes (rounded half to
// even) in words with Persian digits; under a minute reads "کمتر از یک دقیقه".
std::string duration_words(std::int64_t seconds);

}  // namespace orvanta::alerts
