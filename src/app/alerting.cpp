#include "app/alerting.h"

#include <mutex>
#include <utility>

#include "db.h"
#include "paths.h"

namespace orvanta::app {

namespace fs = std::filesystem;

namespace {

std::mutex goal_mutex;
std::optional<std::string> goal_to_show;

// A hand-edited or damaged file reads as "nothing said"; it holds at most
// this many entries (a few per goal).
constexpr std::size_t MAX_SAID = 1000;

}  // namespace

fs::path ALERTS_SAID_PATH() { return paths::get_base_dir() / "alerts-said.json"; }

std::map<std::string, std::int64_t> StoredAlertData::day_totals(std::chrono::year_month_day day) {
  std::map<std::string, std::int64_t> totals;
  for (const auto& c : db::query_period_categories(date_key(day), date_key(day))) totals[c.category] = c.total_seconds;
  return totals;
}

std::vector<alerts::Goal> StoredAlertData::goals() {
  std::vector<alerts::Goal> goals;
  for (const auto& g : db::get_goals()) goals.push_back({g.category, g.daily_target_minutes});
  return goals;
}

std::uint64_t StoredAlertData::generation() { return db::changes_generation(); }

std::set<std::string> StoredAlertData::said(std::chrono::year_month_day day) {
  std::set<std::string> said;
  try {
    const json file = json::parse(read_file(ALERTS_SAID_PATH()));
    if (!file.is_object() || file.value("day", "") != date_key(day)) return said;
    const auto list = file.find("said");
    if (list == file.end() || !list->is_array()) return said;
    for (const auto& key : *list) {
      if (key.is_string() && said.size() < MAX_SAID) said.insert(key.get<std::string>());
    }
  } catch (...) {
    // Missing or unreadable: nothing said yet.
  }
  return said;
}

void StoredAlertData::keep_said(std::chrono::year_month_day day, const std::set<std::string>& said) {
  json list = json::array();
  for (const auto& key : said) list.push_back(key);
  write_file_atomic(ALERTS_SAID_PATH(), json{{"day", date_key(day)}, {"said", list}}.dump());
}

void ask_to_show_goal(std::string category) {
  std::lock_guard lock(goal_mutex);
  goal_to_show = std::move(category);
}

std::optional<std::string> take_goal_to_show() {
  std::lock_guard lock(goal_mutex);
  return std::exchange(goal_to_show, std::nullopt);
}

Alerting::Alerting(platform::Notifier& notifier, std::function<void()> show_window, std::function<void(bool)> mark_tray)
    : notifier_(notifier), show_window_(std::move(show_window)), mark_tray_(std::move(mark_tray)) {}

core::PassObserver Alerting::observer() {
  return [this](const alerts::Moment& moment, const core::TrackerOptions& options) { on_pass(moment, options); };
}

void Alerting::on_pass(const alerts::Moment& moment, const core::TrackerOptions& options) {
  const alerts::Outcome out = engine_.observe(moment, options.alerts);
  if (marked_ != out.over_limit) {
    marked_ = out.over_limit;
    mark_tray_(out.over_limit);
  }
  for (const alerts::Notice& notice : out.notices) {
    platform::Notification n{notice.title, notice.body, notice.actions, {}};
    if (notice.kind == alerts::Kind::break_due) {
      n.on_action = [this](const std::string& action) {
        if (action == "snooze") engine_.snooze_break();
        if (action == "skip") engine_.skip_break();
      };
    } else {
      n.on_action = [this, category = notice.category](const std::string& action) {
        if (action != "show" && action != "default") return;
        ask_to_show_goal(category);
        show_window_();
      };
    }
    try {
      notifier_.notify_with_actions(n);
    } catch (...) {
      // A notification that cannot be shown is not worth stopping for.
    }
  }
}

}  // namespace orvanta::app
