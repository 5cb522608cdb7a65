#include "main.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "categorizer.h"
#include "db.h"
#include "logger.h"
#include "paths.h"
#include "settings.h"

namespace orvanta::app {

namespace fs = std::filesystem;

namespace {

const logger::Logger& main_log() { return logger::get_logger("main"); }

// Persian messages of the guarded methods.
constexpr std::string_view SAVE_GOAL_FAILED = "خطا در ذخیره هدف";
constexpr std::string_view ADD_TASK_FAILED = "خطا در افزودن تسک";
constexpr std::string_view SAVE_API_KEY_FAILED = "خطا در ذخیره کلید API";
constexpr std::string_view TOGGLE_STARTUP_FAILED = "خطا در تنظیم اجرای خودکار استارتاپ";
constexpr std::string_view ADD_RULE_FAILED = "خطا در افزودن قانون دسته‌بندی";
constexpr std::string_view EXPORT_FAILED = "خطا در خروجی گرفتن CSV";
constexpr std::string_view EXPORT_SAVED = "خروجی با موفقیت ذخیره شد";
constexpr std::string_view NOTIFICATION_TITLE = "Orvanta";
constexpr std::string_view EXPORT_FILE_NAME = "orvanta_export.csv";
// Reported when a tracker thread ends because its loop failed to start.
constexpr std::string_view TRACKER_FAILED = "خطای غیرمنتظره هنگام اجرای برنامه";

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

// UTF-8 bytes of a path on every platform.
std::string path_text(const fs::path& p) {
  auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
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

void start_tracker_thread() {
  auto& t = tracker_thread();
  std::lock_guard lock(t.mutex);
  // Read the interval first: a settings file that cannot be read leaves the
  // program honestly "not tracking" instead of claiming a loop that never ran.
  const int interval = settings::effective_poll_interval(settings::load_settings());
  // The earlier loop (if any) is told to stop and waited for; its wait between
  // samples wakes on the flag, so this takes at most one write.
  tracker_stop_flag().set();
  join_earlier(t);
  tracker_stop_flag().clear();
  t.thread = std::thread([interval] {
    try {
      core::run_tracker(interval, &tracker_stop_flag());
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

void stop_tracker() { tracker_stop_flag().set(); }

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

void append_field(std::string& out, std::string_view field) {
  if (!needs_quotes(field)) {
    out.append(field);
    return;
  }
  out.push_back('"');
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

fs::path temporary_beside(const fs::path& target) {
  std::random_device rd;
  const std::uint64_t n = (std::uint64_t{rd()} << 32) ^ rd();
  auto name = target.filename();
  name += ".tmp-" + std::to_string(n);
  return target.parent_path() / name;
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

void write_csv_export(const fs::path& target) {
  const fs::path temp = temporary_beside(target);
  try {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path_text(temp));
    // The replacement keeps the earlier file's permissions: an export the
    // user made private stays private.
    std::error_code no_earlier;
    const fs::file_status earlier = fs::status(target, no_earlier);
    if (!no_earlier && fs::is_regular_file(earlier)) fs::permissions(temp, earlier.permissions());
    std::string buffer = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < CSV_FIELDNAMES.size(); ++i) {
      if (i) buffer.push_back(',');
      buffer.append(CSV_FIELDNAMES[i]);
    }
    buffer.append("\r\n");
    // Rows go out in chunks as they are read, so memory stays flat however
    // many years of segments there are.
    constexpr std::size_t CHUNK = 1 << 16;
    db::for_each_activity_newest_first([&](const db::ActivityRow& r) {
      append_row(buffer, r);
      if (buffer.size() >= CHUNK) {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (!out) throw std::runtime_error("cannot write " + path_text(temp));
        buffer.clear();
      }
    });
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path_text(temp));
    fs::rename(temp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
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
  const std::int64_t threshold = settings::effective_streak_threshold(settings::load_settings());
  return json{{"streak", db::compute_streak(threshold)}, {"threshold_minutes", threshold}};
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
    out.push_back(json{{"category", g.category},
                       {"done_minutes", done_minutes},
                       {"target_minutes", target},
                       {"percent", percent}});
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

json Api::complete_task(const json& task_id) {
  // An id picks one row: only an exact whole number will do, never a rounded one.
  std::int64_t id = 0;
  if (task_id.is_number_integer()) {
    id = task_id.get<std::int64_t>();
  } else if (task_id.is_number_unsigned() &&
             task_id.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    id = static_cast<std::int64_t>(task_id.get<std::uint64_t>());
  } else {
    throw std::invalid_argument("task_id must be a whole number");
  }
  db::archive_task(id);
  return status("success");
}

json Api::get_settings() {
  json s = settings::load_settings();
  const bool has_key = s.contains("openrouter_api_key") && is_truthy(s["openrouter_api_key"]);
  s.erase("openrouter_api_key");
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
  return json{{"status", "success"}, {"poll_interval", settings::set_poll_interval(seconds)}};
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
    categorizer::add_rule(text_of(process_name, "process_name"), text_of(category, "category"));
    return status("success");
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

// ---------------------------------------------------------------------------
// The dispatcher

namespace {

using Handler = std::function<json(Api&, const json&)>;

struct Method {
  std::string name;
  std::size_t arity;
  Handler call;
};

template <json (Api::*F)()>
Method m0(std::string name) {
  return {std::move(name), 0, [](Api& a, const json&) { return (a.*F)(); }};
}
template <json (Api::*F)(const json&)>
Method m1(std::string name) {
  return {std::move(name), 1, [](Api& a, const json& args) { return (a.*F)(args[0]); }};
}
template <json (Api::*F)(const json&, const json&)>
Method m2(std::string name) {
  return {std::move(name), 2, [](Api& a, const json& args) { return (a.*F)(args[0], args[1]); }};
}

// One table, in the order of the class.
const std::vector<Method>& methods() {
  static const std::vector<Method> table = {
      m0<&Api::get_today_summary>("get_today_summary"),
      m0<&Api::get_today_raw>("get_today_raw"),
      m0<&Api::is_tracking>("is_tracking"),
      m0<&Api::get_week_summary>("get_week_summary"),
      m0<&Api::get_streak>("get_streak"),
      m1<&Api::update_streak_threshold>("update_streak_threshold"),
      m0<&Api::get_goals>("get_goals"),
      m2<&Api::save_goal>("save_goal"),
      m1<&Api::remove_goal>("remove_goal"),
      m0<&Api::get_goals_progress>("get_goals_progress"),
      m0<&Api::get_week_comparison>("get_week_comparison"),
      m0<&Api::get_tasks>("get_tasks"),
      m0<&Api::get_categories>("get_categories"),
      m2<&Api::add_task>("add_task"),
      m1<&Api::complete_task>("complete_task"),
      m0<&Api::get_settings>("get_settings"),
      m1<&Api::save_api_key>("save_api_key"),
      m0<&Api::get_ai_summary>("get_ai_summary"),
      m1<&Api::update_poll_interval>("update_poll_interval"),
      m1<&Api::toggle_startup>("toggle_startup"),
      m0<&Api::get_category_rules>("get_category_rules"),
      m2<&Api::add_category_rule>("add_category_rule"),
      m1<&Api::remove_category_rule>("remove_category_rule"),
      m0<&Api::export_csv>("export_csv"),
  };
  return table;
}

// Failure texts reach the page as they are; keep them short and whole UTF-8.
std::string short_text(std::string_view s) {
  constexpr std::size_t MAX = 300;
  if (s.size() <= MAX) return std::string(s);
  std::size_t cut = MAX;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "...";
}

// Every argument is a plain value; one nested deeper than this is refused
// before a recursive copy or serialisation of it could exhaust the stack.
constexpr std::size_t MAX_ARGUMENT_DEPTH = 64;

bool nested_too_deep(const json& args) {
  std::vector<std::pair<const json*, std::size_t>> pending = {{&args, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > MAX_ARGUMENT_DEPTH) return true;
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

}  // namespace

const std::vector<std::string>& method_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& m : methods()) out.push_back(m.name);
    return out;
  }();
  return names;
}

json dispatch(Api& api, std::string_view method, const json& args) {
  const auto& table = methods();
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const Method& m) { return m.name == method; });
  if (found == table.end()) throw CallError("unknown method: " + short_text(method));
  if (!args.is_array()) throw CallError("arguments must be a list");
  if (nested_too_deep(args)) throw CallError("arguments are nested too deeply");
  if (args.size() > found->arity)
    throw CallError(found->name + " takes " + std::to_string(found->arity) + " argument(s), got " +
                    std::to_string(args.size()));
  // Missing trailing arguments count as null.
  json padded = args;
  while (padded.size() < found->arity) padded.push_back(nullptr);
  try {
    return found->call(api, padded);
  } catch (const CallError&) {
    throw;
  } catch (const std::exception& e) {
    throw CallError(short_text(e.what()));
  } catch (...) {
    throw CallError("unexpected failure");
  }
}

}  // namespace orvanta::app
