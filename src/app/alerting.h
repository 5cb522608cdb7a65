// The desktop program's alerts: the decisions of alerts.h over the stored
// data, said as the desktop's notifications, the tray's mark while a limit is
// passed, and the answers to a notice (show its goal, snooze or skip a break).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "alerts.h"
#include "core.h"
#include "platform.h"

namespace orvanta::app {

// What was already said today, so a restart repeats nothing.
std::filesystem::path ALERTS_SAID_PATH();

// The stored data the alerts read: day totals and goals from the database,
// what was said from ALERTS_SAID_PATH().
class StoredAlertData final : public alerts::Source {
 public:
  std::map<std::string, std::int64_t> day_totals(std::chrono::year_month_day day) override;
  std::vector<alerts::Goal> goals() override;
  std::uint64_t generation() override;
  std::set<std::string> said(std::chrono::year_month_day day) override;
  void keep_said(std::chrono::year_month_day day, const std::set<std::string>& said) override;
};

// The goal a notice's "show" asked the dashboard to bring into view (its
// category); the page takes it, and it is cleared then.
void ask_to_show_goal(std::string category);
std::optional<std::string> take_goal_to_show();

// Says the engine's notices through `notifier`; `show_window` (window thread)
// brings the dashboard forward, `mark_tray` (any thread) marks the tray icon.
class Alerting {
 public:
  Alerting(platform::Notifier& notifier, std::function<void()> show_window, std::function<void(bool)> mark_tray);
  // The tracker's observer: decides on each pass and says what is due.
  core::PassObserver observer();

 private:
  void on_pass(const alerts::Moment& moment, const core::TrackerOptions& options);

  StoredAlertData data_;
  alerts::Engine engine_{data_};
  platform::Notifier& notifier_;
  std::function<void()> show_window_;
  std::function<void(bool)> mark_tray_;
  std::optional<bool> marked_;  // the tray's mark as last set (tracker thread)
};

}  // namespace orvanta::app
