#include "main.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "bridge.h"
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

const logger::Logger& main_log() { return logger::get_logger("main"); }

// Persian messages of the guarded methods.
constexpr std::string_view SAVE_GOAL_FAILED = "خطا در ذخیرهٔ هدف";
constexpr std::string_view ADD_TASK_FAILED = "خطا در افزودن کار";
constexpr std::string_view SAVE_API_KEY_FAILED = "خطا در ذخیرهٔ کلید API";
constexpr std::string_view TOGGLE_STARTUP_FAILED = "خطا در تنظیم اجرای خودکار هنگام ورود به سیستم";
constexpr std::string_view ADD_RULE_FAILED = "خطا در افزودن قانون دسته‌بندی";
constexpr std::string_view EXPORT_FAILED = "خطا در خروجی گرفتن CSV";
constexpr std::string_view EXPORT_SAVED = "خروجی با موفقیت ذخیره شد";
constexpr std::string_view NOTIFICATION_TITLE = "اوروانتا";
// Said once per run, when the window is first closed with a tray to bring it back.
constexpr std::string_view CLOSED_TO_TRAY =
    "اوروانتا در پس\u200cزمینه به ثبت زمان ادامه می\u200cدهد. برای بازکردن دوبارهٔ پنجره، نماد آن را در سینی "
    "سیستم بزنید.";
// Asked when the window is closed and no tray shows the icon.
constexpr std::string_view CLOSE_QUESTION =
    "نمادی در سینی سیستم برای بازگرداندن این پنجره نیست. اگر پنجره بسته شود، ثبت زمان در پس\u200cزمینه ادامه "
    "می\u200cیابد و برای دیدن دوبارهٔ آن باید اوروانتا را دوباره اجرا کنید.";
constexpr std::string_view CLOSE_KEEP_LABEL = "بستن پنجره و ادامهٔ ثبت";
constexpr std::string_view CLOSE_QUIT_LABEL = "خروج از اوروانتا";
constexpr std::string_view EXPORT_FILE_NAME = "orvanta_export.csv";
// Reported when a tracker thread ends because its loop failed to start.
constexpr std::string_view TRACKER_FAILED = "خطای غیرمنتظره هنگام اجرای برنامه";
// Reported when the program cannot start, or its quit order fails.
constexpr std::string_view STARTUP_FAILED = TRACKER_FAILED;

json status(std::string_view s) { return json{{"status", s}}; }

// Runs work; any failure is logged with message and answered with "error".
json guarded(std::string_view message, const std::function<json()>& work) {
  try {
    return work();
  } catch (...) {
    try {
      main_log().exception(message);
    } catch (...) {
      // A log that cannot be written must not turn the answer into a crash.
    }
    return status("error");
  }
}

// The text of a value where the page must send text; throws otherwise.
const std::string& text_of(const json& value, std::string_view what) {
  if (!value.is_string()) throw std::invalid_argument(std::string(what) + " must be text");
  return value.get_ref<const std::string&>();
}

template <class Row>
json list_of(const std::vector<Row>& rows) {
  json out = json::array();
  for (const auto& r : rows) out.push_back(db::to_json(r));
  return out;
}

// Checked first and last day of a period, as date keys.
std::pair<std::string, std::string> period_of(const json& first_day, const json& last_day) {
  const DayPeriod p = checked_period(first_day, last_day);
  return {date_key(p.first), date_key(p.last)};
}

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

// A time of day "HH:MM" or "HH:MM:SS" (00:00 to 24:00, the end of the day)
// from the page; throws std::invalid_argument otherwise.
std::chrono::microseconds clock_time(const json& value) {
  const std::string& text = text_of(value, "time of day");
  unsigned h = 0, m = 0, s = 0;
  const bool shape = (text.size() == 5 || text.size() == 8) && text[2] == ':' && (text.size() == 5 || text[5] == ':') &&
                     std::all_of(text.begin(), text.end(), [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
  if (shape) {
    h = static_cast<unsigned>((text[0] - '0') * 10 + (text[1] - '0'));
    m = static_cast<unsigned>((text[3] - '0') * 10 + (text[4] - '0'));
    if (text.size() == 8) s = static_cast<unsigned>((text[6] - '0') * 10 + (text[7] - '0'));
  }
  if (!shape || m > 59 || s > 59 || h > 24 || (h == 24 && (m || s)))
    throw std::invalid_argument("time of day must be HH:MM or HH:MM:SS");
  return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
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

// ---------------------------------------------------------------------------
// Tracking

namespace {

// The one tracker thread. Held through a pointer that is never freed: a
// running loop must not keep the process from ending, and a joinable
// std::thread destroyed at exit would abort it.
struct TrackerThread {
  std::mutex mutex;  // serialises starts and waited stops
  std::thread thread;
};

TrackerThread& tracker_thread() {
  static TrackerThread* t = new TrackerThread();
  return *t;
}

void join_earlier(TrackerThread& t) {
  if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id()) t.thread.join();
}

}  // namespace

core::Event& tracker_stop_flag() {
  static core::Event* flag = [] {
    auto* e = new core::Event();
    e->set();
    return e;
  }();
  return *flag;
}

bool is_tracking() { return !tracker_stop_flag().is_set(); }

namespace {
void cancel_pause();
void start_tracker_loop();
}  // namespace

void start_tracker_thread() {
  // An explicit start ends any timed pause.
  cancel_pause();
  start_tracker_loop();
}

namespace {
// From the desktop program's command line; read by every start of the loop.
std::atomic<std::int64_t> checkpoint_every_seconds{core::TrackerOptions{}.checkpoint_every.count()};

void start_tracker_loop() {
  auto& t = tracker_thread();
  std::lock_guard lock(t.mutex);
  // Read before every sample, so a setting changed on the dashboard applies
  // from the next one. A settings file that cannot be read gives the
  // defaults: tracking goes on and the dashboard shows the problem.
  const core::OptionsSource options = [] {
    core::TrackerOptions o = core::tracker_options(settings::load_settings());
    o.checkpoint_every = std::chrono::seconds(checkpoint_every_seconds.load());
    return o;
  };
  // The earlier loop (if any) is told to stop and waited for; its wait between
  // samples wakes on the flag, so this takes at most one write.
  tracker_stop_flag().set();
  join_earlier(t);
  tracker_stop_flag().clear();
  t.thread = std::thread([options] {
    try {
      core::run_tracker(&tracker_stop_flag(), options);
    } catch (...) {
      // The loop could not start (e.g. the database cannot be opened): record
      // it and show "not tracking" rather than a loop that is not there.
      try {
        main_log().exception(TRACKER_FAILED);
      } catch (...) {
      }
      tracker_stop_flag().set();
    }
  });
}
}  // namespace

namespace {

// The pending end of a timed pause. A waiter thread sleeps until the end or
// until the pause is replaced or cancelled (generation changes).
struct PauseState {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;
  std::optional<std::chrono::system_clock::time_point> until;
};

PauseState& pause_state() {
  static PauseState* p = new PauseState();
  return *p;
}

void cancel_pause() {
  auto& p = pause_state();
  {
    std::lock_guard lock(p.mutex);
    ++p.generation;
    p.until.reset();
  }
  p.changed.notify_all();
}

}  // namespace

void stop_tracker() { tracker_stop_flag().set(); }

void pause_tracker(std::chrono::seconds duration) {
  stop_tracker();
  auto& p = pause_state();
  std::uint64_t mine = 0;
  const auto until = std::chrono::system_clock::now() + duration;
  {
    std::lock_guard lock(p.mutex);
    mine = ++p.generation;
    p.until = until;
  }
  p.changed.notify_all();
  std::thread([mine, until] {
    auto& state = pause_state();
    std::unique_lock lock(state.mutex);
    // Wall-clock deadline: time spent asleep counts towards the pause.
    state.changed.wait_until(lock, until, [&] { return state.generation != mine; });
    if (state.generation != mine) return;
    state.until.reset();
    lock.unlock();
    try {
      start_tracker_loop();
    } catch (...) {
      try {
        main_log().exception(TRACKER_FAILED);
      } catch (...) {
      }
    }
  }).detach();
}

std::int64_t pause_seconds_left() {
  auto& p = pause_state();
  std::lock_guard lock(p.mutex);
  if (!p.until) return 0;
  const auto left = std::chrono::ceil<std::chrono::seconds>(*p.until - std::chrono::system_clock::now()).count();
  return std::max<std::int64_t>(left, 0);
}

void stop_tracker_and_wait() {
  auto& t = tracker_thread();
  std::lock_guard lock(t.mutex);
  tracker_stop_flag().set();
  join_earlier(t);
}

// ---------------------------------------------------------------------------
// CSV export

namespace {

bool needs_quotes(std::string_view field) {
  return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// What a spreadsheet may pass over before it reads a formula: spaces of every
// width, invisible joiners and direction marks, the byte order mark, line
// breaks, and the separators some programs split a cell at.
bool passed_over(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '|' || c == ';' || c == 0xA0 ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) ||
         c == 0x3000 || c == 0xFEFF;
}

// A character a formula starts with, also in its fullwidth form.
bool starts_formula(char32_t c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == 0xFF1D || c == 0xFF0B || c == 0xFF0D || c == 0xFF20;
}

// Spreadsheet programs evaluate a cell that starts with a formula character
// (after anything they pass over, above), or with a tab or carriage return;
// window titles come from any web page or file name, so such a cell gets a
// leading apostrophe, which makes it plain text. Every other cell is written
// byte for byte.
bool looks_like_formula(std::string_view field) {
  if (field.empty()) return false;
  if (field.front() == '\t' || field.front() == '\r') return true;
  // Every character these rules name is one UTF-16 unit.
  for (const char16_t c : text::utf8_to_utf16(field)) {
    if (starts_formula(c)) return true;
    if (!passed_over(c)) return false;
  }
  return false;
}

void append_field(std::string& out, std::string_view field) {
  const bool neutralise = looks_like_formula(field);
  if (!needs_quotes(field)) {
    if (neutralise) out.push_back('\'');
    out.append(field);
    return;
  }
  out.push_back('"');
  if (neutralise) out.push_back('\'');
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void append_row(std::string& out, const db::ActivityRow& r) {
  append_field(out, r.process_name);
  out.push_back(',');
  if (r.window_title) append_field(out, *r.window_title);
  out.push_back(',');
  append_field(out, r.category);
  out.push_back(',');
  append_field(out, r.started_at);
  out.push_back(',');
  out.append(std::to_string(r.duration_seconds));
  out.append("\r\n");
}

// Thrown by the emptiness probe to stop reading after the first row.
struct FoundRow {};

bool has_activities() {
  try {
    db::for_each_activity_newest_first([](const db::ActivityRow&) { throw FoundRow{}; });
  } catch (const FoundRow&) {
    return true;
  }
  return false;
}

}  // namespace

namespace {
using RowSource = std::function<void(const std::function<void(const db::ActivityRow&)>&)>;

fs::path export_folders_path() { return paths::get_base_dir() / "export-folders.json"; }

// The folders exports were written to (the most recent first), kept in the
// data folder so that a start after a kill knows where to look.
std::vector<fs::path> export_folders() {
  std::vector<fs::path> out;
  try {
    const json list = json::parse(read_file(export_folders_path()));
    for (const auto& item : list) {
      if (item.is_string()) out.push_back(fs::path(std::u8string(item.get_ref<const std::string&>().begin(),
                                                                 item.get_ref<const std::string&>().end())));
    }
  } catch (...) {
    // No list yet, or a broken one: nothing known to clean.
  }
  return out;
}

constexpr std::size_t EXPORT_FOLDERS_KEPT = 10;

// Puts `folder` first in the list and gives the list.
std::vector<fs::path> note_export_folder(const fs::path& folder) {
  std::vector<fs::path> folders = export_folders();
  folders.erase(std::remove(folders.begin(), folders.end(), folder), folders.end());
  folders.insert(folders.begin(), folder);
  if (folders.size() > EXPORT_FOLDERS_KEPT) folders.resize(EXPORT_FOLDERS_KEPT);
  json list = json::array();
  for (const fs::path& f : folders) list.push_back(path_text(f));
  write_file_atomic(export_folders_path(), list.dump());
  return folders;
}

void write_csv_rows(const fs::path& target, const RowSource& source) {
  // What a killed export left behind goes first, in this folder and in the
  // folders of earlier exports, whatever file it was for.
  for (const fs::path& folder : note_export_folder(fs::absolute(target).parent_path())) {
    remove_abandoned_temporaries(folder, ".csv");
  }
  // The one atomic writer: synced to the disk, the earlier file's permissions
  // kept (an export the user made private stays private), and nothing left
  // behind when it fails. A failure while reading leaves the target untouched.
  // Rows go out in pieces of about 64 KiB, so a long history never sits in
  // memory whole.
  constexpr std::size_t PIECE = 64 * 1024;
  write_file_atomic(target, [&source](const platform::ContentSink& sink) {
    std::string piece = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < CSV_FIELDNAMES.size(); ++i) {
      if (i) piece.push_back(',');
      piece.append(CSV_FIELDNAMES[i]);
    }
    piece.append("\r\n");
    source([&](const db::ActivityRow& r) {
      append_row(piece, r);
      if (piece.size() >= PIECE) {
        sink(piece);
        piece.clear();
      }
    });
    sink(piece);
  });
}
}  // namespace

void remove_abandoned_exports() {
  for (const fs::path& folder : export_folders()) remove_abandoned_temporaries(folder, ".csv");
}

void write_csv_export(const fs::path& target) { write_csv_rows(target, db::for_each_activity_newest_first); }

void write_csv_export(const fs::path& target, const std::string& first_day, const std::string& last_day) {
  write_csv_rows(target, [&](const std::function<void(const db::ActivityRow&)>& visit) {
    db::for_each_activity_in_period(first_day, last_day, visit);
  });
}

// ---------------------------------------------------------------------------
// The bridge object

Api::Api(SaveDialog* dialog, Notifier* notifier, std::string service_url)
    : dialog_(dialog), notifier_(notifier), service_url_(std::move(service_url)) {}

json Api::get_today_summary() { return list_of(db::query_today()); }

json Api::get_today_raw() { return list_of(db::query_today_raw()); }

json Api::is_tracking() { return app::is_tracking(); }

json Api::get_week_summary() { return list_of(db::query_last_n_days(7)); }

json Api::get_streak() {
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
  const auto goals = db::get_goals();
  json kinds = json::object();
  try {
    const json s = settings::load_settings();
    if (s.contains("goal_kinds") && s["goal_kinds"].is_object()) kinds = s["goal_kinds"];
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

json Api::get_week_comparison() { return list_of(db::get_week_comparison()); }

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

namespace {
// An id picks one row: only an exact whole number will do, never a rounded one.
std::int64_t task_id_of(const json& task_id) {
  if (task_id.is_number_integer()) return task_id.get<std::int64_t>();
  if (task_id.is_number_unsigned() &&
      task_id.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(task_id.get<std::uint64_t>());
  throw std::invalid_argument("task_id must be a whole number");
}
}  // namespace

json Api::complete_task(const json& task_id) {
  db::archive_task(task_id_of(task_id));
  return status("success");
}

json Api::get_finished_tasks() { return list_of(db::get_finished_tasks(50)); }

json Api::reopen_task(const json& task_id) {
  return status(db::reopen_task(task_id_of(task_id)) ? "success" : "invalid");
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
  const auto [first, last] = period_of(first_day, last_day);
  return db::to_json(db::query_period(first, last));
}

json Api::get_period_categories(const json& first_day, const json& last_day) {
  const auto [first, last] = period_of(first_day, last_day);
  return list_of(db::query_period_categories(first, last));
}

json Api::get_period_categories_until(const json& first_day, const json& last_day, const json& time_of_day) {
  const auto [first, last] = period_of(first_day, last_day);
  return list_of(db::query_period_categories_until(first, last, clock_time(time_of_day)));
}

json Api::set_day_starts_at(const json& time) {
  return json{{"status", "success"}, {settings::keys::DAY_STARTS_AT, settings::set_day_starts_at(time)}};
}

json Api::set_rest_days(const json& days) {
  return json{{"status", "success"}, {settings::keys::REST_DAYS, settings::set_rest_days(days)}};
}

json Api::get_day_timeline(const json& day) {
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
  return json{{"status", "success"}, {"idle_threshold_minutes", settings::set_idle_threshold(minutes)}};
}

json Api::reset_settings() {
  const fs::path kept = settings::reset_settings();
  return json{{"status", "success"}, {"kept", kept.empty() ? std::string() : path_text(kept)}};
}

// ---------------------------------------------------------------------------
// The desktop program: start-up, quit order and tray actions

std::string_view tracking_label(bool tracking) { return tracking ? STOP_LABEL : START_LABEL; }

namespace {

// What the running program holds; touched on the window's thread only.
struct Desktop {
  explicit Desktop(platform::Shell& s) : shell(s) {}
  platform::Shell& shell;
  std::unique_ptr<platform::Tray> tray;
  bool started = false;
  bool quitting = false;
  bool asking = false;           // the close question is open
  bool said_closed_to_tray = false;
  std::string failure;  // the reason start-up failed, empty when it did not

  void show() {
    if (!quitting) shell.show_window();
  }

  // The user closed the window. With a tray icon to bring it back the window
  // hides (saying so the first time); without one the user chooses between
  // quitting and tracking on with the window hidden.
  void close_requested() {
    if (quitting || asking) return;
    if (tray && tray->shown()) {
      shell.hide_window();
      if (!said_closed_to_tray) {
        said_closed_to_tray = true;
        shell.notify(std::string(CLOSED_TO_TRAY), std::string(NOTIFICATION_TITLE));
      }
      return;
    }
    asking = true;
    const platform::CloseChoice choice = shell.ask_on_close(
        {std::string(CLOSE_QUESTION), std::string(CLOSE_KEEP_LABEL), std::string(CLOSE_QUIT_LABEL)});
    asking = false;
    if (quitting) return;  // a quit order came while the question was open
    if (choice == platform::CloseChoice::keep_tracking) shell.hide_window();
    if (choice == platform::CloseChoice::quit) quit();
  }

  // Stops tracking (the tracker writes its open segment before it returns),
  // withdraws the tray icon and destroys the window, which ends the loop.
  void quit() {
    if (quitting) return;
    quitting = true;
    try {
      stop_tracker_and_wait();
    } catch (...) {
      main_log().exception(STARTUP_FAILED);
    }
    tray.reset();
    shell.destroy_window();
    shell.quit();
  }

  void toggle_tracking() {
    if (quitting) return;
    try {
      if (is_tracking())
        stop_tracker();
      else
        start_tracker_thread();
    } catch (...) {
      main_log().exception(STARTUP_FAILED);
      // A start that failed half-way must not report tracking without a tracker.
      stop_tracker();
    }
  }

  // The start-up sequence of the first copy. Throws on failure.
  void start() {
    db::init_db();
    start_tracker_thread();
    // A deletion (or its undo) that a kill interrupted is finished in the
    // background, in short transactions beside the tracker's writes.
    std::thread([] {
      try {
        corrections::finish_interrupted();
      } catch (...) {
        try {
          main_log().exception(STARTUP_FAILED);
        } catch (...) {
        }
      }
    }).detach();
    // Never destroyed: a bridge call still running on a worker when the
    // program ends must not find its Api torn down by the exit's destructors.
    static Api* api = new Api(&shell, &shell);
    const fs::path page = paths::get_resource_path("frontend/index.html");
    if (!fs::is_regular_file(page)) throw std::runtime_error("the dashboard page is missing: " + path_text(page));
    shell.open_window(page, [](std::string_view request) { return handle_request(*api, request); });
    platform::TrayMenu menu;
    menu.show_label = SHOW_LABEL;
    menu.quit_label = QUIT_LABEL;
    menu.tracking_label = [] { return std::string(tracking_label(is_tracking())); };
    menu.on_show = [this] { show(); };
    menu.on_toggle_tracking = [this] { toggle_tracking(); };
    menu.on_quit = [this] { quit(); };
    tray = shell.create_tray(std::move(menu));
    // The flag also changes without the tray: a tracker loop that fails sets
    // it. Keep the tracking item naming what a click will do.
    shell.repeat_every(std::chrono::seconds(1), [this] {
      if (tray) tray->refresh();
    });
  }

  // The first activation starts the program; every later one (a second
  // launch hands its activation to this copy) brings the window back.
  void activate() {
    if (started) {
      show();
      return;
    }
    started = true;
    try {
      start();
    } catch (const std::exception& e) {
      main_log().exception(STARTUP_FAILED);
      failure = e.what();
    } catch (...) {
      main_log().exception(STARTUP_FAILED);
      failure = "unexpected failure";
    }
    if (!failure.empty()) {
      // A tracker that already started writes its open segment before the end.
      try {
        stop_tracker_and_wait();
      } catch (...) {
      }
      shell.quit();
    }
  }
};

}  // namespace

int run_desktop(std::unique_ptr<platform::Shell> owned, int argc, char** argv) {
  platform::Shell& shell = *owned;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::optional<std::chrono::seconds> value =
        arg == "--checkpoint-interval" && i + 1 < argc ? core::seconds_argument(argv[i + 1]) : std::nullopt;
    if (!value) {
      std::fprintf(stderr, "orvanta: unknown option %s\nUsage: orvanta [--checkpoint-interval SECONDS]\n", argv[i]);
      return 2;
    }
    checkpoint_every_seconds = value->count();
    ++i;
  }
  try {
    logger::open_log_at_start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvanta: %s\n", e.what());
    return 1;
  }
  try {
    remove_abandoned_exports();
  } catch (...) {
  }
  if (!shell.open_display()) {
    main_log().error(STARTUP_FAILED, "cannot open the display");
    std::fprintf(stderr, "orvanta: cannot open the display\n");
    return 1;
  }
  // Never destroyed from here on, like the Api: the tray's and the timer's
  // actions point into the desktop, and a bridge call still running on a
  // worker when the program ends may still ask the shell for a dialog or a
  // notification. Both stay reachable from these statics until the end.
  static platform::Shell* kept_shell = owned.release();
  static Desktop* desktop = new Desktop(*kept_shell);
  const int status = shell.run({[] { desktop->activate(); }, [] { desktop->activate(); }, [] { desktop->quit(); },
                                [] { desktop->close_requested(); }});
  if (!desktop->failure.empty()) {
    std::fprintf(stderr, "orvanta: %s\n", desktop->failure.c_str());
    return 1;
  }
  return status;
}

}  // namespace orvanta::app
