// The user's settings: settings.json in the data directory, read whole and
// rewritten whole. The API key lives in the platform's protected storage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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
}  // namespace keys

std::filesystem::path SETTINGS_PATH();
// poll_interval, run_on_startup, openrouter_api_key, openrouter_model,
// streak_threshold_minutes, week_start, category_colors, goal_kinds, in that
// order.
const json& DEFAULT_SETTINGS();

// Thrown when settings.json does not parse or is not an object.
struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

json load_settings();
void save_settings(const json& settings);
std::int64_t set_poll_interval(const json& seconds);
void set_openrouter_api_key(const std::string& api_key);
std::int64_t set_streak_threshold(const json& minutes);
void set_run_on_startup(const json& enabled);
// The first day of the dashboard's week: one of WEEK_START_DAYS.
inline const std::vector<std::string> WEEK_START_DAYS = {"saturday", "sunday", "monday"};
void set_week_start(const std::string& day);
// A category's colour ("#rrggbb"); an empty colour removes the choice.
void set_category_color(const std::string& category, const std::string& color);
// A goal's kind: "at_least" (the default) or "at_most".
void set_goal_kind(const std::string& category, const std::string& kind);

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

// Replaces the protected storage the API key goes to, for the whole process
// (embedders, and tests that need an entry of their own); nullptr goes back
// to the platform's default store.
void use_secret_store(std::shared_ptr<platform::SecretStore> store);

}  // namespace orvanta::settings
