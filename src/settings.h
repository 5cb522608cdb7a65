// The user's settings: settings.json in the data directory, read whole and
// rewritten whole. The API key lives in the platform's protected storage.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "platform.h"

namespace orvanta::settings {

// The file's keys; every module names a setting through these.
namespace keys {
inline constexpr const char* POLL_INTERVAL = "poll_interval";
inline constexpr const char* RUN_ON_STARTUP = "run_on_startup";
inline constexpr const char* API_KEY = "openrouter_api_key";
inline constexpr const char* MODEL = "openrouter_model";
inline constexpr const char* STREAK_THRESHOLD = "streak_threshold_minutes";
inline constexpr const char* IDLE_THRESHOLD = "idle_threshold_minutes";
inline constexpr const char* IDLE_EXEMPT_CATEGORIES = "idle_exempt_categories";
inline constexpr const char* WEEK_START = "week_start";
inline constexpr const char* CATEGORY_COLORS = "category_colors";
inline constexpr const char* GOAL_KINDS = "goal_kinds";
inline constexpr const char* NEVER_RECORD_PROGRAMS = "never_record_programs";
inline constexpr const char* NEVER_STORE_TITLE_PROGRAMS = "never_store_title_programs";
inline constexpr const char* HIDE_PRIVATE_WINDOW_TITLES = "hide_private_window_titles";
inline constexpr const char* REST_DAYS = "rest_days";
inline constexpr const char* DAY_STARTS_AT = "day_starts_at";
inline constexpr const char* ALERTS = "alerts";
inline constexpr const char* SYNC = "sync";
}  // namespace keys

std::filesystem::path SETTINGS_PATH();
// poll_interval, run_on_startup, openrouter_api_key, openrouter_model,
// streak_threshold_minutes, idle_threshold_minutes, idle_exempt_categories,
// week_start, category_colors, goal_kinds, the privacy choices, rest_days,
// day_starts_at, alerts (every kind off), sync (off), in that order.
const json& DEFAULT_SETTINGS();

// Thrown when settings.json does not parse or is not an object.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The settings, or the defaults when the file cannot be read (the program
// keeps tracking; settings_problem() tells why). The API key member is only
// a plain key left in an old file: the keyring is not read here.
json load_settings();
// The API key for a request: the keyring's, else a plain key an old file
// still holds, else "". Reads the keyring (which may prompt or be slow): call
// it only where the key is used, never on the window's thread.
std::string load_api_key();
// Whether a key is stored, without ever prompting: an answer already known
// (kept up to date by the key setter), else false while a background check
// asks the keyring.
bool has_api_key();

// The settings file's problem, or nullopt when it reads (or does not exist).
std::optional<std::string> settings_problem();
// Replaces a settings file that cannot be read with the defaults, keeping
// the broken one beside it as settings.json.broken. Returns that copy's path
// (empty when there was nothing to keep).
std::filesystem::path reset_settings();
void save_settings(const json& settings);
std::int64_t set_poll_interval(const json& seconds);
void set_openrouter_api_key(const std::string& api_key);
std::int64_t set_streak_threshold(const json& minutes);
std::int64_t set_idle_threshold(const json& minutes);
void set_run_on_startup(const json& enabled);
// The first day of the dashboard's week: one of WEEK_START_DAYS.
inline const std::vector<std::string> WEEK_START_DAYS = {"saturday", "sunday", "monday"};
void set_week_start(const std::string& day);
// A category's colour ("#rrggbb"); an empty colour removes the choice.
void set_category_color(const std::string& category, const std::string& color);
// A goal's kind: "at_least" (the default) or "at_most".
void set_goal_kind(const std::string& category, const std::string& kind);
// The weekdays that neither count for the streak nor break it, as numbers
// from 0 (Sunday) to 6 (Saturday); Friday by default. Takes a list of whole
// numbers in that range (throws std::invalid_argument otherwise) and gives
// the stored list, sorted and without repeats.
std::vector<int> set_rest_days(const json& days);
// Stores when the user's day starts ("HH:MM", 24-hour): a pause "until
// tomorrow" ends then. Throws std::invalid_argument for anything else.
std::string set_day_starts_at(const json& time);

// The defaults overlaid with the file, without asking the protected storage
// for the API key (the tracker reads this on every pass). Throws SettingsError.
json load_stored_settings();
// Replaces the given members in one rewrite of the file (the caller has
// checked their values). Throws SettingsError.
void set_members(const json& members);

// Readers' view of hand-edited values: the tracker's interval (never below 1)
// and the streak threshold, falling back to the defaults for unusable values.
int effective_poll_interval(const json& settings);
std::int64_t effective_streak_threshold(const json& settings);
// Away detection: the idle threshold in minutes (whole, at least 1) and the
// categories whose segments input silence never ends.
std::int64_t effective_idle_threshold(const json& settings);
std::vector<std::string> effective_idle_exempt_categories(const json& settings);
// The rest days of a hand-edited list: its whole numbers from 0 to 6; the
// default when the member is missing or not a list.
std::vector<std::chrono::weekday> effective_rest_days(const json& settings);

// Replaces the protected storage the API key goes to, for the whole process
// (embedders, and tests that need an entry of their own); nullptr goes back
// to the platform's default store.
void use_secret_store(std::shared_ptr<platform::SecretStore> store);

}  // namespace orvanta::settings
