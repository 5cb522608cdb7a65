#include "settings.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "alerts.h"
#include "paths.h"

namespace orvanta::settings {

namespace {

namespace fs = std::filesystem;

using keys::API_KEY;

// Values above these would only overflow the readers' arithmetic: the tracker
// sleeps in seconds, the streak is compared in seconds and microseconds.
constexpr std::int64_t MAX_POLL_INTERVAL_SECONDS = 24 * 60 * 60;
constexpr std::int64_t MAX_STREAK_THRESHOLD_MINUTES = 1'000'000'000;
constexpr std::int64_t MAX_IDLE_THRESHOLD_MINUTES = 24 * 60;
// "رسانه": the shipped media category.
constexpr const char* MEDIA_CATEGORY = "\u0631\u0633\u0627\u0646\u0647";

// Nesting deeper than this is refused when reading: writing and copying a
// JSON value recurse once per level, and a hand-edited file must not be able
// to overflow the stack.
constexpr int MAX_NESTING = 256;

// Serialises every read-modify-write of the file in this process, so two
// setters never interleave and lose one another's change.
std::mutex file_mutex;

std::mutex store_mutex;
std::shared_ptr<platform::SecretStore> store_instance;

std::shared_ptr<platform::SecretStore> _secret_store() {
  std::lock_guard lock(store_mutex);
  if (!store_instance) store_instance = platform::make_secret_store();
  return store_instance;
}

// The file's object, or nullopt when there is no file. Throws SettingsError
// naming the file when it cannot be read, does not parse, or is no object.
std::optional<json> _read_file_object() {
  const fs::path path = SETTINGS_PATH();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) throw SettingsError("settings file " + path_text(path) + " cannot be read: " + ec.message());
    return std::nullopt;
  }
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::exception& e) {
    throw SettingsError("settings file " + path_text(path) + " cannot be read: " + e.what());
  }
  json parsed;
  try {
    parsed = json::parse(text, [](int depth, json::parse_event_t, json&) {
      if (depth > MAX_NESTING)
        throw std::runtime_error("values nested more than " + std::to_string(MAX_NESTING) + " levels deep");
      return true;
    });
  } catch (const json::parse_error& e) {
    // The parser quotes the text it last read, which may be part of a plain
    // API key; the message reaches the log and the page, so it stops before.
    const std::string what = e.what();
    throw SettingsError("settings file " + path_text(path) + " is not valid JSON: " +
                        what.substr(0, what.find("; last read:")));
  } catch (const std::exception& e) {
    throw SettingsError("settings file " + path_text(path) + " is not valid JSON: " + e.what());
  }
  if (!parsed.is_object())
    throw SettingsError("settings file " + path_text(path) + " does not hold a JSON object but " +
                        std::string(parsed.type_name()));
  return parsed;
}

// The defaults overlaid with the file: known keys keep their default
// position, other keys follow in the file's order. The API key member is
// the file's own (plain) value.
json _read_record() {
  json record = DEFAULT_SETTINGS();
  if (auto file = _read_file_object()) {
    for (auto& [key, value] : file->items()) record[key] = std::move(value);
  }
  return record;
}

// A non-empty plain key in the record (read from an old file), else "".
std::string _plain_key(const json& record) {
  const auto it = record.find(API_KEY);
  if (it == record.end() || !it->is_string()) return {};
  return trim(it->get<std::string>());
}

void _write_record(json record, const std::string& keep_plain_key) {
  if (!record.is_object())
    throw SettingsError("settings to save must be a JSON object, not " + std::string(record.type_name()));
  record[API_KEY] = keep_plain_key;
  // Serialise before touching the file, so a value that cannot be written
  // (a text that is not UTF-8) fails with the old file left as it was.
  const std::string text = record.dump(2, ' ', false);
  write_file_atomic(SETTINGS_PATH(), text);
}

// Writes the record with an empty key member. A plain key that an old file
// still holds is first moved into protected storage, unless that storage
// already holds a key (which then wins, as it does when loading). When the
// storage cannot be reached, the plain key stays where it was rather than
// being lost; it is never written anywhere new.
void _save_moving_plain_key(const json& record, const std::string& plain_key_in_file) {
  std::string keep;
  if (!plain_key_in_file.empty()) {
    try {
      auto store = _secret_store();
      if (!store->read()) store->write(plain_key_in_file);
    } catch (const platform::SecretStoreError&) {
      keep = plain_key_in_file;
    }
  }
  _write_record(record, keep);
}

// One setter's read-modify-write of its own member; the caller holds file_mutex.
void _store_member(const char* key, json value) {
  json record = _read_record();
  record[key] = std::move(value);
  _save_moving_plain_key(record, _plain_key(record));
}

// Readers' rule for a number: the setters' conversion and lower bound, the
// default for anything the conversion refuses, and an upper bound.
std::int64_t _effective_whole(const json& settings, const char* key, std::int64_t max_value) {
  const std::int64_t fallback = DEFAULT_SETTINGS()[key].get<std::int64_t>();
  if (!settings.is_object()) return fallback;
  const auto it = settings.find(key);
  if (it == settings.end() || it->is_boolean()) return fallback;
  try {
    return std::clamp<std::int64_t>(to_whole_number(*it), 1, max_value);
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

fs::path SETTINGS_PATH() { return paths::get_base_dir() / "settings.json"; }

const json& DEFAULT_SETTINGS() {
  static const json defaults = [] {
    json d = json::object();
    d[keys::POLL_INTERVAL] = 5;
    d[keys::RUN_ON_STARTUP] = false;
    d[API_KEY] = "";
    d[keys::MODEL] = "minimax/minimax-m3:free";
    d[keys::STREAK_THRESHOLD] = 120;
    d[keys::IDLE_THRESHOLD] = 5;
    d[keys::IDLE_EXEMPT_CATEGORIES] = json::array({MEDIA_CATEGORY});
    d[keys::WEEK_START] = "saturday";
    d[keys::CATEGORY_COLORS] = json::object();
    d[keys::GOAL_KINDS] = json::object();
    // Privacy: programs whose time is never recorded, programs whose window
    // titles are never stored, private browser windows' titles, and whether
    // the AI summary request names the open tasks.
    d[keys::NEVER_RECORD_PROGRAMS] = json::array();
    d[keys::NEVER_STORE_TITLE_PROGRAMS] = json::array();
    d[keys::HIDE_PRIVATE_WINDOW_TITLES] = true;
    d["ai_summary_include_tasks"] = true;
    // Weekdays (0 = Sunday … 6 = Saturday) the streak passes over: Friday,
    // the Iranian weekend.
    d[keys::REST_DAYS] = json::array({5});
    // When the user's day starts: a pause "until tomorrow" ends then.
    d[keys::DAY_STARTS_AT] = "06:00";
    // Notices of limits, goals, breaks and the day's summary: all off.
    d[keys::ALERTS] = alerts::DEFAULT_SETTINGS();
    // Sharing with other computers through a synced folder: off until the
    // user picks the folder; segments go with their titles unless told not to.
    d[keys::SYNC] = json{{"enabled", false}, {"folder", ""}, {"share_titles", true}};
    return d;
  }();
  return defaults;
}

json load_settings() {
  try {
    return _read_record();
  } catch (const SettingsError&) {
    // A file with one typo must not stop tracking: the defaults serve until
    // the user repairs or resets it, and no setter overwrites it meanwhile.
    return DEFAULT_SETTINGS();
  }
}

namespace {

// What is known about a stored key: asked off the caller's thread once, and
// set by the key setter.
std::mutex presence_mutex;
std::optional<bool> key_presence;
bool presence_check_running = false;

void set_presence(bool present) {
  std::lock_guard lock(presence_mutex);
  key_presence = present;
}

}  // namespace

std::string load_api_key() {
  try {
    if (auto key = _secret_store()->read()) {
      if (!trim(*key).empty()) return *key;
    }
  } catch (const platform::SecretStoreError&) {
    // Unreachable storage leaves the file's own value.
  }
  return _plain_key(load_settings());
}

bool has_api_key() {
  if (!_plain_key(load_settings()).empty()) return true;
  std::lock_guard lock(presence_mutex);
  if (key_presence) return *key_presence;
  if (!presence_check_running) {
    presence_check_running = true;
    std::shared_ptr<platform::SecretStore> store = _secret_store();
    std::thread([store] {
      bool present = false;
      try {
        present = store->exists();
      } catch (...) {
        // Unreachable storage: no key can be used either.
      }
      std::lock_guard lock(presence_mutex);
      if (!key_presence) key_presence = present;
      presence_check_running = false;
    }).detach();
  }
  return false;
}

std::optional<std::string> settings_problem() {
  try {
    _read_file_object();
    return std::nullopt;
  } catch (const SettingsError& e) {
    return std::string(e.what());
  }
}

fs::path reset_settings() {
  std::lock_guard lock(file_mutex);
  if (!settings_problem()) return {};
  const fs::path path = SETTINGS_PATH();
  fs::path kept = path;
  kept += ".broken";
  std::error_code ec;
  fs::copy_file(path, kept, fs::copy_options::overwrite_existing, ec);
  if (ec) throw SettingsError("the broken settings file cannot be kept as " + path_text(kept) + ": " + ec.message());
  _write_record(DEFAULT_SETTINGS(), "");
  return kept;
}

void save_settings(const json& settings) {
  std::lock_guard lock(file_mutex);
  // The key itself is changed only by set_openrouter_api_key; here only a
  // plain key left in the existing file matters.
  std::string plain;
  try {
    plain = _plain_key(_read_record());
  } catch (const SettingsError&) {
    // The file is replaced whole; an unreadable old one holds nothing to keep.
  }
  _save_moving_plain_key(settings, plain);
}

std::int64_t set_poll_interval(const json& seconds) {
  const std::int64_t value = std::max<std::int64_t>(1, to_whole_number(seconds));
  std::lock_guard lock(file_mutex);
  _store_member(keys::POLL_INTERVAL, value);
  return value;
}

std::int64_t set_streak_threshold(const json& minutes) {
  const std::int64_t value = std::max<std::int64_t>(1, to_whole_number(minutes));
  std::lock_guard lock(file_mutex);
  _store_member(keys::STREAK_THRESHOLD, value);
  return value;
}

std::int64_t set_idle_threshold(const json& minutes) {
  const std::int64_t value =
      std::clamp<std::int64_t>(to_whole_number(minutes), 1, MAX_IDLE_THRESHOLD_MINUTES);
  std::lock_guard lock(file_mutex);
  _store_member(keys::IDLE_THRESHOLD, value);
  return value;
}

void set_openrouter_api_key(const std::string& api_key) {
  const std::string key = trim(api_key);
  std::lock_guard lock(file_mutex);
  // Reading first means a broken file fails the call before the keyring
  // changes.
  json record = _read_record();
  auto store = _secret_store();
  if (key.empty()) {
    store->clear();
  } else {
    store->write(key);
  }
  set_presence(!key.empty());
  // Drops any plain key the file still held: the new key (or none) wins.
  _write_record(std::move(record), "");
}

void set_run_on_startup(const json& enabled) {
  const bool on = is_truthy(enabled);
  // The entry is written under the same lock, so after two concurrent calls
  // the file and the entry tell the same choice.
  std::lock_guard lock(file_mutex);
  _store_member(keys::RUN_ON_STARTUP, on);
  platform::make_autostart()->set_enabled(on);
}

void set_week_start(const std::string& day) {
  if (std::find(WEEK_START_DAYS.begin(), WEEK_START_DAYS.end(), day) == WEEK_START_DAYS.end())
    throw std::invalid_argument("week_start must be one of saturday, sunday, monday");
  std::lock_guard lock(file_mutex);
  _store_member(keys::WEEK_START, day);
}

namespace {
// Sets or (with an empty value) removes one entry of an object member; a
// hand-edited member that is not an object is replaced.
void _store_entry(const char* key, const std::string& entry, const std::string& value) {
  json record = _read_record();
  json& member = record[key];
  if (!member.is_object()) member = json::object();
  if (value.empty()) {
    member.erase(entry);
  } else {
    member[entry] = value;
  }
  _save_moving_plain_key(record, _plain_key(record));
}
}  // namespace

void set_category_color(const std::string& category, const std::string& color) {
  std::lock_guard lock(file_mutex);
  _store_entry(keys::CATEGORY_COLORS, category, color);
}

void set_goal_kind(const std::string& category, const std::string& kind) {
  if (kind != "at_least" && kind != "at_most") throw std::invalid_argument("kind must be at_least or at_most");
  std::lock_guard lock(file_mutex);
  // "at_least" is what a goal without an entry means, so only limits are kept.
  _store_entry(keys::GOAL_KINDS, category, kind == "at_most" ? kind : std::string());
}

std::vector<int> set_rest_days(const json& days) {
  if (!days.is_array()) throw std::invalid_argument("rest days must be a list of weekday numbers");
  std::vector<int> chosen;
  for (const json& day : days) {
    if (day.is_boolean()) throw std::invalid_argument("a rest day must be a weekday number from 0 to 6");
    const std::int64_t number = to_whole_number(day);
    if (number < 0 || number > 6) throw std::invalid_argument("a rest day must be a weekday number from 0 to 6");
    chosen.push_back(static_cast<int>(number));
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::lock_guard lock(file_mutex);
  _store_member(keys::REST_DAYS, chosen);
  return chosen;
}

std::string set_day_starts_at(const json& time) {
  const std::string text = time.is_string() ? trim(time.get<std::string>()) : std::string();
  const bool shaped = text.size() == 5 && text[2] == ':' &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
  if (!shaped || std::stoi(text.substr(0, 2)) > 23 || std::stoi(text.substr(3, 2)) > 59)
    throw std::invalid_argument("the day's start must be a time HH:MM");
  std::lock_guard lock(file_mutex);
  _store_member(keys::DAY_STARTS_AT, text);
  return text;
}

json load_stored_settings() { return _read_record(); }

void set_members(const json& members) {
  if (!members.is_object()) throw SettingsError("settings members must be a JSON object");
  std::lock_guard lock(file_mutex);
  json record = _read_record();
  for (const auto& [key, value] : members.items()) record[key] = value;
  _save_moving_plain_key(record, _plain_key(record));
}

int effective_poll_interval(const json& settings) {
  return static_cast<int>(_effective_whole(settings, keys::POLL_INTERVAL, MAX_POLL_INTERVAL_SECONDS));
}

std::int64_t effective_streak_threshold(const json& settings) {
  return _effective_whole(settings, keys::STREAK_THRESHOLD, MAX_STREAK_THRESHOLD_MINUTES);
}

std::int64_t effective_idle_threshold(const json& settings) {
  return _effective_whole(settings, keys::IDLE_THRESHOLD, MAX_IDLE_THRESHOLD_MINUTES);
}

std::vector<std::string> effective_idle_exempt_categories(const json& settings) {
  const json* list = &DEFAULT_SETTINGS()[keys::IDLE_EXEMPT_CATEGORIES];
  if (settings.is_object()) {
    const auto it = settings.find(keys::IDLE_EXEMPT_CATEGORIES);
    if (it != settings.end() && it->is_array()) list = &*it;
  }
  std::vector<std::string> out;
  for (const auto& v : *list) {
    if (v.is_string()) out.push_back(trim(v.get<std::string>()));
  }
  return out;
}

std::vector<std::chrono::weekday> effective_rest_days(const json& settings) {
  const json* list = &DEFAULT_SETTINGS()[keys::REST_DAYS];
  if (settings.is_object()) {
    const auto it = settings.find(keys::REST_DAYS);
    if (it != settings.end() && it->is_array()) list = &*it;
  }
  std::vector<std::chrono::weekday> out;
  for (const auto& v : *list) {
    if (!v.is_number_integer()) continue;
    const std::int64_t number = v.get<std::int64_t>();
    if (number < 0 || number > 6) continue;
    const std::chrono::weekday day(static_cast<unsigned>(number));
    if (std::find(out.begin(), out.end(), day) == out.end()) out.push_back(day);
  }
  return out;
}

void use_secret_store(std::shared_ptr<platform::SecretStore> store) {
  {
    std::lock_guard lock(presence_mutex);
    key_presence.reset();
  }
  std::lock_guard lock(store_mutex);
  store_instance = std::move(store);
}

}  // namespace orvanta::settings
