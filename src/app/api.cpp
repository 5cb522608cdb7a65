#include "app/api.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/alerting.h"
#include "app/api_args.h"
#include "app/csv_export.h"
#include "app/device_view.h"
#include "app/history_import.h"
#include "app/tracking.h"
#include "categorizer.h"
#include "corrections.h"
#include "db.h"
#include "logger.h"
#include "paths.h"
#include "settings.h"
#include "solar_hijri.h"
#include "text.h"
#include "title_rules.h"

namespace orvanta::app {

namespace fs = std::filesystem;

namespace {

// Persian messages of the guarded methods.
constexpr std::string_view SAVE_GOAL_FAILED = "خطا در ذخیرهٔ هدف";
constexpr std::string_view ADD_TASK_FAILED = "خطا در افزودن کار";
constexpr std::string_view SAVE_API_KEY_FAILED = "خطا در ذخیرهٔ کلید API";
constexpr std::string_view TOGGLE_STARTUP_FAILED = "خطا در تنظیم اجرای خودکار هنگام ورود به سیستم";
constexpr std::string_view ADD_RULE_FAILED = "خطا در افزودن قانون دسته‌بندی";
constexpr std::string_view EXPORT_FAILED = "خطا در خروجی گرفتن CSV";
constexpr std::string_view EXPORT_SAVED = "خروجی با موفقیت ذخیره شد";
constexpr std::string_view EXPORT_FILE_NAME = "orvanta_export.csv";

// The suggested file name of a period's export, dated as the user reads
// dates: "اوروانتا ۱۴۰۵-۰۹-۰۱ تا ۱۴۰۵-۰۹-۳۰.csv", one date for one day.
std::string period_export_name(const json& first_day, const json& last_day) {
  const DayPeriod p = checked_period(first_day, last_day);
  const auto first = solar_hijri::from_gregorian(p.first);
  const auto last = solar_hijri::from_gregorian(p.last);
  if (!first || !last) return "orvanta_" + date_key(p.first) + "_" + date_key(p.last) + ".csv";
  std::string name = "اوروانتا " + solar_hijri::persian_text(*first);
  if (!(*first == *last)) name += " تا " + solar_hijri::persian_text(*last);
  return name + ".csv";
}

// "#rrggbb" in lower case, or nullopt for any other text.
std::optional<std::string> hex_color(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::string out = "#";
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

}  // namespace

Api::Api(SaveDialog* dialog, Notifier* notifier, std::string service_url)
    : dialog_(dialog), notifier_(notifier), service_url_(std::move(service_url)) {}

json Api::get_today_summary() {
  const db::ShownDevices shown(shown_devices());
  return list_of(db::query_today());
}

json Api::get_today_raw() {
  const db::ShownDevices shown(shown_devices());
  return list_of(db::query_today_raw());
}

json Api::is_tracking() { return app::is_tracking(); }

json Api::get_week_summary() {
  const db::ShownDevices shown(shown_devices());
  return list_of(db::query_last_n_days(7));
}

json Api::get_streak() {
  const db::ShownDevices shown(shown_devices());
  const json s = settings::load_settings();
  const std::int64_t threshold = settings::effective_streak_threshold(s);
  return json{{"streak", db::compute_streak(threshold, system_clock(), settings::effective_rest_days(s))},
              {"threshold_minutes", threshold}};
}

json Api::update_streak_threshold(const json& minutes) {
  return json{{"status", "success"}, {"threshold_minutes", settings::set_streak_threshold(minutes)}};
}

json Api::get_goals() { return list_of(db::get_goals()); }

json Api::save_goal(const json& category, const json& daily_target_minutes) {
  return guarded(SAVE_GOAL_FAILED, [&] {
    if (is_blank(category)) return status("invalid");
    const std::string name = trim(text_of(category, "category"));
    db::set_goal(name, to_whole_number(daily_target_minutes));
    return status("success");
  });
}

json Api::remove_goal(const json& category) {
  db::delete_goal(text_of(category, "category"));
  return status("success");
}

json Api::get_goals_progress() {
  const db::ShownDevices shown(shown_devices());
  const auto goals = db::get_goals();
  json kinds = json::object();
  try {
    const json s = settings::load_settings();
    if (s.contains(settings::keys::GOAL_KINDS) && s[settings::keys::GOAL_KINDS].is_object())
      kinds = s[settings::keys::GOAL_KINDS];
  } catch (const settings::SettingsError&) {
    // Unreadable settings: every goal is read as "at least".
  }
  std::map<std::string, std::int64_t> today;
  for (const auto& t : db::query_today()) today[t.category] = t.total_seconds;
  json out = json::array();
  for (const auto& g : goals) {
    const auto found = today.find(g.category);
    const std::int64_t done_seconds = found == today.end() ? 0 : found->second;
    const std::int64_t done_minutes = round_half_even(done_seconds, 60);
    const std::int64_t target = g.daily_target_minutes;
    std::int64_t percent = 0;
    if (target != 0) {
      constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 100;
      if (done_minutes > LIMIT || done_minutes < -LIMIT)
        throw std::overflow_error("minutes done today are out of range");
      percent = std::min<std::int64_t>(100, round_half_even(done_minutes * 100, target));
    }
    const bool at_most = kinds.contains(g.category) && kinds[g.category] == "at_most";
    // An "at most" goal is kept while under its limit and passed beyond it.
    const char* state = at_most ? (done_minutes > target ? "over" : "within")
                                : (target > 0 && done_minutes >= target ? "done" : "progress");
    out.push_back(json{{"category", g.category},
                       {"done_minutes", done_minutes},
                       {"target_minutes", target},
                       {"percent", percent},
                       {"kind", at_most ? "at_most" : "at_least"},
                       {"state", state}});
  }
  return out;
}

json Api::get_week_comparison() {
  const db::ShownDevices shown(shown_devices());
  return list_of(db::get_week_comparison());
}

json Api::get_tasks() { return list_of(db::get_active_tasks()); }

json Api::get_categories() { return json(db::get_known_categories()); }

json Api::add_task(const json& name, const json& category) {
  return guarded(ADD_TASK_FAILED, [&] {
    if (is_blank(name)) return status("invalid");
    const std::string task_name = trim(text_of(name, "name"));
    const std::string task_category =
        is_truthy(category) ? trim(text_of(category, "category")) : std::string(DEFAULT_CATEGORY);
    db::create_task(task_name, task_category);
    return status("success");
  });
}

json Api::complete_task(const json& task_id) {
  db::archive_task(exact_id(task_id, "task_id"));
  return status("success");
}

json Api::get_finished_tasks() { return list_of(db::get_finished_tasks(50)); }

json Api::reopen_task(const json& task_id) {
  return status(db::reopen_task(exact_id(task_id, "task_id")) ? "success" : "invalid");
}

json Api::get_settings() {
  json s = settings::load_settings();
  // Never the keyring itself here: this runs on the window's thread.
  const bool has_key = settings::has_api_key();
  s.erase(settings::keys::API_KEY);
  s.erase("has_api_key");
  s["has_api_key"] = has_key;
  // Where the data lives, and the executable's folder when it holds a second
  // database that was left in place (see paths::prepare_data_dir).
  s["data_dir"] = paths::get_base_dir().string();
  const auto other = paths::other_data_dir();
  s["other_data_dir"] = other ? json(other->string()) : json(nullptr);
  return s;
}

json Api::save_api_key(const json& api_key) {
  return guarded(SAVE_API_KEY_FAILED, [&] {
    settings::set_openrouter_api_key(is_truthy(api_key) ? text_of(api_key, "api_key") : std::string());
    return status("success");
  });
}

json Api::get_ai_summary() {
  auto client = platform::make_http_client();
  return summarizer::get_daily_summary(service_url_, *client);
}

json Api::update_poll_interval(const json& seconds) {
  return json{{"status", "success"}, {settings::keys::POLL_INTERVAL, settings::set_poll_interval(seconds)}};
}

json Api::toggle_startup(const json& enabled) {
  return guarded(TOGGLE_STARTUP_FAILED, [&] {
    settings::set_run_on_startup(enabled);
    return status("success");
  });
}

json Api::get_category_rules() { return categorizer::get_all_rules(); }

json Api::add_category_rule(const json& process_name, const json& category) {
  return guarded(ADD_RULE_FAILED, [&] {
    if (is_blank(process_name) || is_blank(category)) return status("invalid");
    const std::string name = text_of(category, "category");
    const auto replaced = categorizer::add_rule(text_of(process_name, "process_name"), name);
    json out = status("success");
    // The other category the program had before, so the page can say the
    // rule replaced one.
    if (replaced && *replaced != trim(name)) out["replaced"] = *replaced;
    return out;
  });
}

json Api::remove_category_rule(const json& process_name) {
  categorizer::remove_rule(text_of(process_name, "process_name"));
  return status("success");
}

json Api::export_csv() {
  return guarded(EXPORT_FAILED, [&] {
    if (!has_activities()) return status("empty");
    std::optional<fs::path> chosen;
    if (dialog_) chosen = dialog_->ask(std::string(EXPORT_FILE_NAME));
    if (!chosen || chosen->empty()) return status("cancelled");
    write_csv_export(*chosen);
    if (notifier_) {
      try {
        notifier_->notify(std::string(EXPORT_SAVED), std::string(NOTIFICATION_TITLE));
      } catch (...) {
        // The file is saved; a missing notification is no reason to say otherwise.
      }
    }
    return json{{"status", "success"}, {"path", path_text(*chosen)}};
  });
}

json Api::get_period_report(const json& first_day, const json& last_day) {
  const db::ShownDevices shown(shown_devices());
  const auto [first, last] = period_of(first_day, last_day);
  return db::to_json(db::query_period(first, last));
}

json Api::get_period_categories(const json& first_day, const json& last_day) {
  const db::ShownDevices shown(shown_devices());
  const auto [first, last] = period_of(first_day, last_day);
  return list_of(db::query_period_categories(first, last));
}

json Api::get_period_categories_until(const json& first_day, const json& last_day, const json& time_of_day) {
  const db::ShownDevices shown(shown_devices());
  const auto [first, last] = period_of(first_day, last_day);
  return list_of(db::query_period_categories_until(first, last, clock_time(time_of_day)));
}

json Api::set_day_starts_at(const json& time) {
  return json{{"status", "success"}, {settings::keys::DAY_STARTS_AT, settings::set_day_starts_at(time)}};
}

json Api::set_alerts(const json& choices) {
  json stored = alerts::checked_settings(choices);
  settings::set_members(json{{settings::keys::ALERTS, stored}});
  return json{{"status", "success"}, {settings::keys::ALERTS, std::move(stored)}};
}

json Api::take_goal_to_show() {
  const std::optional<std::string> category = app::take_goal_to_show();
  return json{{"category", category ? json(*category) : json(nullptr)}};
}

namespace {

ImportOptions import_options(const json& keep_categories) {
  if (!keep_categories.is_boolean()) throw std::invalid_argument("keep_categories must be true or false");
  return ImportOptions{keep_categories.get<bool>()};
}

std::filesystem::path import_path(const json& path) {
  if (!path.is_string() || is_blank(path)) throw std::invalid_argument("the file to import must be a path");
  return std::filesystem::u8path(path.get<std::string>());
}

}  // namespace

json Api::choose_import_file() {
  const std::optional<std::filesystem::path> chosen = dialog_ ? dialog_->ask_to_open() : std::nullopt;
  return json{{"path", chosen && !chosen->empty() ? json(path_text(*chosen)) : json(nullptr)}};
}

json Api::preview_import(const json& path, const json& keep_categories) {
  return to_json(app::preview_import(import_path(path), import_options(keep_categories)));
}

json Api::import_history(const json& path, const json& keep_categories) {
  return to_json(app::import_history(import_path(path), import_options(keep_categories)));
}

json Api::undo_import() { return to_json(corrections::undo_import()); }

json Api::set_rest_days(const json& days) {
  return json{{"status", "success"}, {settings::keys::REST_DAYS, settings::set_rest_days(days)}};
}

json Api::get_day_timeline(const json& day) {
  const db::ShownDevices shown(shown_devices());
  return list_of(db::query_day_segments(date_key(checked_day(day, "day"))));
}

json Api::get_tracking_status() {
  return json{{"tracking", app::is_tracking()}, {"pause_seconds_left", pause_seconds_left()}};
}

json Api::set_tracking(const json& enabled) {
  if (!enabled.is_boolean()) throw std::invalid_argument("enabled must be true or false");
  if (enabled.get<bool>()) {
    start_tracker_thread();
  } else {
    cancel_pause();
    stop_tracker();
  }
  return get_tracking_status();
}

json Api::pause_tracking(const json& minutes) {
  // Up to a day and a half: enough for "until tomorrow" from any hour.
  constexpr std::int64_t MAX_PAUSE_MINUTES = 36 * 60;
  if (minutes.is_boolean()) throw std::invalid_argument("minutes must be a whole number");
  const std::int64_t value = to_whole_number(minutes);
  if (value < 1 || value > MAX_PAUSE_MINUTES) throw std::invalid_argument("minutes must be 1 to 2160");
  pause_tracker(std::chrono::minutes(value));
  return get_tracking_status();
}

json Api::set_week_start(const json& day) {
  const std::string& text = text_of(day, "day");
  if (std::find(settings::WEEK_START_DAYS.begin(), settings::WEEK_START_DAYS.end(), text) ==
      settings::WEEK_START_DAYS.end())
    return status("invalid");
  settings::set_week_start(text);
  return status("success");
}

json Api::set_category_color(const json& category, const json& color) {
  if (is_blank(category)) return status("invalid");
  const std::string name = trim(text_of(category, "category"));
  std::string chosen;
  if (!color.is_null()) {
    const auto parsed = hex_color(text_of(color, "color"));
    if (!parsed && !text_of(color, "color").empty()) return status("invalid");
    chosen = parsed.value_or(std::string());
  }
  settings::set_category_color(name, chosen);
  return status("success");
}

json Api::save_goal_with_kind(const json& category, const json& minutes, const json& kind) {
  // The longest goal a day can hold.
  constexpr std::int64_t MAX_GOAL_MINUTES = 24 * 60;
  const std::string& kind_text = text_of(kind, "kind");
  if (kind_text != "at_least" && kind_text != "at_most") return json{{"status", "invalid"}, {"reason", "kind"}};
  if (is_blank(category)) return json{{"status", "invalid"}, {"reason", "category"}};
  const std::string name = trim(text_of(category, "category"));
  // Only a category that exists can ever fill a goal: one the records, the
  // rules or the goals already use.
  auto known = db::get_known_categories();
  const json rules = categorizer::get_all_rules();
  for (const auto& [process, rule_category] : rules.items())
    if (rule_category.is_string()) known.push_back(rule_category.get<std::string>());
  for (const auto& g : db::get_goals()) known.push_back(g.category);
  if (std::find(known.begin(), known.end(), name) == known.end())
    return json{{"status", "invalid"}, {"reason", "category"}};
  std::int64_t value = 0;
  try {
    if (minutes.is_boolean()) throw ConversionError("minutes");
    value = to_whole_number(minutes);
  } catch (const ConversionError&) {
    return json{{"status", "invalid"}, {"reason", "minutes"}};
  }
  if (value < 1 || value > MAX_GOAL_MINUTES) return json{{"status", "invalid"}, {"reason", "minutes"}};
  return guarded(SAVE_GOAL_FAILED, [&] {
    db::set_goal(name, value);
    settings::set_goal_kind(name, kind_text);
    return status("success");
  });
}

json Api::export_csv_period(const json& first_day, const json& last_day) {
  const auto [first, last] = period_of(first_day, last_day);
  return guarded(EXPORT_FAILED, [&] {
    if (db::query_period_categories(first, last).empty()) return status("empty");
    std::optional<fs::path> chosen;
    if (dialog_) chosen = dialog_->ask(period_export_name(first_day, last_day));
    if (!chosen || chosen->empty()) return status("cancelled");
    write_csv_export(*chosen, first, last);
    if (notifier_) {
      try {
        notifier_->notify(std::string(EXPORT_SAVED), std::string(NOTIFICATION_TITLE));
      } catch (...) {
      }
    }
    return json{{"status", "success"}, {"path", path_text(*chosen)}};
  });
}

json Api::get_tracking_problems() {
  json out = json::array();
  auto add = [&](std::string_view kind, std::string_view message) {
    out.push_back(json{{"kind", kind}, {"message", message}});
  };
  const core::TrackerHealth health = core::tracker_health();
  if (health.running && !health.idle_source_available) {
    add("no_idle_source",
        "زمان بی‌کاری در این نمایشگر خوانده نمی‌شود؛ زمان دور از رایانه هم ثبت می‌شود.");
  }
  if (health.busy && !health.running) {
    add("tracker_busy", "ردیاب دیگری در همین پوشه در حال ثبت است؛ این برنامه ثبت نمی‌کند.");
  }
  try {
    categorizer::load_rules();
  } catch (...) {
    add("rules_broken",
        "فایل قوانین دسته‌بندی (categories.json) خراب است؛ آخرین قوانین سالم به کار می‌رود.");
  }
  if (!health.slow_title_rules.empty()) {
    std::string names;
    for (std::size_t i = 0; i < health.slow_title_rules.size() && i < 5; ++i) {
      std::string_view pattern = health.slow_title_rules[i];
      // Cut at 80 bytes, on the start of a character.
      std::size_t end = std::min<std::size_t>(pattern.size(), 80);
      while (end < pattern.size() && end > 0 && (static_cast<unsigned char>(pattern[end]) & 0xC0) == 0x80) --end;
      names += (i ? "، «" : "«") + std::string(pattern.substr(0, end)) + "»";
    }
    add("title_rules_slow",
        "بررسی این قانون‌های عنوان بیش از زمان مجاز طول می‌کشد و به کار گرفته نمی‌شوند؛ لطفاً "
        "الگوی آن‌ها را ساده‌تر کنید: " + names);
  }
  if (title_rules::file_broken()) {
    add("title_rules_broken",
        "فایل قانون‌های عنوان (title-rules.json) خراب است؛ آخرین قانون‌های سالم به کار می‌رود و تا "
        "اصلاح آن، قانون‌ها دوباره اعمال نمی‌شوند.");
  }
  if (settings::settings_problem()) {
    add("settings_broken",
        "فایل تنظیمات (settings.json) خراب است؛ برنامه با تنظیمات پیش‌فرض کار می‌کند و تا "
        "بازنشانی یا اصلاح آن، تغییری ذخیره نمی‌شود.");
  }
  if (health.window_view == platform::WindowView::none) {
    add("no_window_source",
        "این میزکار Wayland پنجرهٔ جلوی صفحه را به برنامه‌ها نشان نمی‌دهد؛ برای آنکه "
        "دادهٔ نادرست ثبت نشود، زمان برنامه‌ها ثبت نمی‌شود.");
  } else if (health.window_view == platform::WindowView::extension_pending) {
    add("gnome_extension",
        "اوروانتا افزونهٔ «Orvanta focus» را برای GNOME Shell نصب کرد. این افزونه پنجرهٔ جلوی "
        "صفحه را به اوروانتا نشان می‌دهد و پس از یک بار خروج از حساب کاربری و ورود دوباره به کار "
        "می‌افتد؛ تا آن هنگام زمان برنامه‌ها ثبت نمی‌شود.");
  } else if (health.window_view == platform::WindowView::x11_only) {
    add("wayland", "نشست Wayland: فقط پنجره‌های برنامه‌های X11 دیده می‌شوند.");
  }
  return out;
}

json Api::update_idle_threshold(const json& minutes) {
  return json{{"status", "success"}, {settings::keys::IDLE_THRESHOLD, settings::set_idle_threshold(minutes)}};
}

json Api::reset_settings() {
  const fs::path kept = settings::reset_settings();
  return json{{"status", "success"}, {"kept", kept.empty() ? std::string() : path_text(kept)}};
}

}  // namespace orvanta::app
