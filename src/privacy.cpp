#include "privacy.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "settings.h"
#include "text.h"

namespace orvanta::privacy {

namespace {

constexpr const char* NEVER_RECORD = settings::keys::NEVER_RECORD_PROGRAMS;
constexpr const char* NEVER_STORE_TITLES = settings::keys::NEVER_STORE_TITLE_PROGRAMS;
constexpr const char* HIDE_PRIVATE = settings::keys::HIDE_PRIVATE_WINDOW_TITLES;
constexpr const char* SUMMARY_TASKS = "ai_summary_include_tasks";

std::set<std::string> names_of(const json& settings, const char* key) {
  std::set<std::string> out;
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_array()) return out;
  for (const json& name : *it) {
    if (!name.is_string()) continue;
    std::string lowered = text::to_lower(trim(name.get<std::string>()));
    if (!lowered.empty()) out.insert(std::move(lowered));
  }
  return out;
}

bool flag_of(const json& settings, const char* key, bool fallback) {
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

json names_json(const std::set<std::string>& names) {
  json out = json::array();
  for (const auto& n : names) out.push_back(n);
  return out;
}

}  // namespace

const std::vector<std::string>& PRIVATE_WINDOW_MARKERS() {
  static const std::vector<std::string> markers = {
      "private browsing",
      "private window",
      "inprivate",
      "incognito",
      "\u062d\u0627\u0644\u062a \u062e\u0635\u0648\u0635\u06cc",  // حالت خصوصی
      "\u0645\u0631\u0648\u0631 \u062e\u0635\u0648\u0635\u06cc",  // مرور خصوصی
      "\u067e\u0646\u062c\u0631\u0647\u0654 \u062e\u0635\u0648\u0635\u06cc",  // پنجرهٔ خصوصی
      "\u067e\u0646\u062c\u0631\u0647\u200c\u06cc \u062e\u0635\u0648\u0635\u06cc",  // پنجره‌ی خصوصی
      "\u062d\u0627\u0644\u062a \u0646\u0627\u0634\u0646\u0627\u0633",  // حالت ناشناس
  };
  return markers;
}

bool is_private_window_title(std::string_view title) {
  if (title.empty()) return false;
  const std::string lowered = text::to_lower(title);
  for (const auto& marker : PRIVATE_WINDOW_MARKERS()) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool Choices::records(std::string_view process_name) const {
  if (never_record.empty()) return true;
  return never_record.count(text::to_lower(trim(process_name))) == 0;
}

std::string Choices::stored_title(std::string_view process_name, std::string_view title) const {
  if (title.empty()) return {};
  if (!never_store_titles.empty() && never_store_titles.count(text::to_lower(trim(process_name)))) return {};
  if (hide_private_window_titles && is_private_window_title(title)) return {};
  return std::string(title);
}

Choices from_settings(const json& settings) {
  Choices c;
  if (!settings.is_object()) return c;
  c.never_record = names_of(settings, NEVER_RECORD);
  c.never_store_titles = names_of(settings, NEVER_STORE_TITLES);
  c.hide_private_window_titles = flag_of(settings, HIDE_PRIVATE, true);
  c.ai_summary_include_tasks = flag_of(settings, SUMMARY_TASKS, true);
  return c;
}

Choices current() {
  // The tracker asks on every pass: the file is parsed again only when its
  // bytes changed.
  static std::mutex mutex;
  static std::optional<std::string> cached_text;
  static Choices cached;
  std::lock_guard lock(mutex);
  try {
    const auto path = settings::SETTINGS_PATH();
    std::error_code ec;
    std::string text = std::filesystem::exists(path, ec) ? read_file(path) : std::string();
    if (cached_text && *cached_text == text) return cached;
    cached = from_settings(settings::load_stored_settings());
    cached_text = std::move(text);
  } catch (const std::exception&) {
    // An unreadable settings file keeps the choices last seen (the defaults
    // at first): the tracker goes on.
  }
  return cached;
}

json to_json(const Choices& c) {
  return json{{NEVER_RECORD, names_json(c.never_record)},
              {NEVER_STORE_TITLES, names_json(c.never_store_titles)},
              {HIDE_PRIVATE, c.hide_private_window_titles},
              {SUMMARY_TASKS, c.ai_summary_include_tasks}};
}

void check(const json& record) {
  if (!record.is_object()) throw std::invalid_argument("privacy choices must be an object");
  for (const char* key : {NEVER_RECORD, NEVER_STORE_TITLES}) {
    if (!record.contains(key)) continue;
    const json& list = record[key];
    bool names = list.is_array();
    if (names) {
      for (const json& n : list) names = names && n.is_string();
    }
    if (!names) throw std::invalid_argument(std::string(key) + " must be a list of program names");
  }
  for (const char* key : {HIDE_PRIVATE, SUMMARY_TASKS}) {
    if (record.contains(key) && !record[key].is_boolean())
      throw std::invalid_argument(std::string(key) + " must be true or false");
  }
}

Choices save(const json& record) {
  check(record);
  Choices next = from_settings(settings::load_stored_settings());
  if (record.contains(NEVER_RECORD)) next.never_record = names_of(record, NEVER_RECORD);
  if (record.contains(NEVER_STORE_TITLES)) next.never_store_titles = names_of(record, NEVER_STORE_TITLES);
  if (record.contains(HIDE_PRIVATE)) next.hide_private_window_titles = record[HIDE_PRIVATE].get<bool>();
  if (record.contains(SUMMARY_TASKS)) next.ai_summary_include_tasks = record[SUMMARY_TASKS].get<bool>();
  settings::set_members(to_json(next));
  return next;
}

}  // namespace orvanta::privacy
