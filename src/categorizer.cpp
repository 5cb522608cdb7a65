#include "categorizer.h"

#include <mutex>
#include <stdexcept>

#include "paths.h"
#include "text.h"

namespace orvanta::categorizer {

namespace {

namespace fs = std::filesystem;

// Serialises every read-modify-write of the rule file and the first copy of
// the default, so two edits at once never lose one of them. Readers do not
// need it for consistency: every rewrite replaces the file by a rename.
std::mutex rules_mutex;

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

void ensure_file_locked() {
  const fs::path target = CATEGORIES_PATH();
  if (fs::exists(target)) return;
  const fs::path source = DEFAULT_CATEGORIES_RESOURCE();
  if (!fs::is_regular_file(source) || same_path(source, target)) return;
  write_file_atomic(target, read_file(source));
}

// Nesting deeper than this is refused while parsing, as in the settings
// file: copying and writing a JSON value recurse once per level, and a
// hand-edited file must not be able to overflow the stack.
constexpr int MAX_NESTING = 256;

json parse_rules(const fs::path& path) {
  json rules;
  try {
    rules = json::parse(read_file(path), [](int depth, json::parse_event_t, json&) {
      if (depth > MAX_NESTING)
        throw std::runtime_error("values nested more than " + std::to_string(MAX_NESTING) + " levels deep");
      return true;
    });
  } catch (const json::exception& e) {
    throw std::runtime_error("the rule file " + path_text(path) + " is not valid JSON: " + e.what());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("the rule file " + path_text(path) + " is not valid JSON: " + e.what());
  }
  if (!rules.is_object()) throw std::runtime_error("the rule file " + path_text(path) + " does not hold a JSON object");
  return rules;
}

json load_locked() {
  ensure_file_locked();
  const fs::path path = CATEGORIES_PATH();
  if (!fs::exists(path)) return json::object();
  return parse_rules(path);
}

void save_locked(const json& rules) {
  if (!rules.is_object()) throw std::invalid_argument("category rules must be a JSON object");
  // Four-space indentation, non-ASCII as it is, no line break at the end.
  write_file_atomic(CATEGORIES_PATH(), rules.dump(4, ' ', false));
}

std::string rule_key(const std::string& process_name) { return text::to_lower(trim(process_name)); }

}  // namespace

fs::path CATEGORIES_PATH() { return paths::get_base_dir() / "categories.json"; }

fs::path DEFAULT_CATEGORIES_RESOURCE() { return paths::get_resource_path("categories.json"); }

void _ensure_categories_file() {
  std::lock_guard lock(rules_mutex);
  ensure_file_locked();
}

json load_rules() {
  std::lock_guard lock(rules_mutex);
  return load_locked();
}

std::string categorize(const std::string& process_name) { return category_in(load_rules(), process_name); }

std::string category_in(const json& rules, const std::string& process_name) {
  if (!rules.is_object()) return std::string(DEFAULT_CATEGORY);
  const auto it = rules.find(text::to_lower(process_name));
  // A hand-edited rule whose category is not a text counts as no rule.
  if (it == rules.end() || !it->is_string()) return std::string(DEFAULT_CATEGORY);
  return it->get<std::string>();
}

json get_all_rules() { return load_rules(); }

void save_rules(const json& rules) {
  std::lock_guard lock(rules_mutex);
  save_locked(rules);
}

std::optional<std::string> add_rule(const std::string& process_name, const std::string& category) {
  std::lock_guard lock(rules_mutex);
  json rules = load_locked();
  const std::string key = rule_key(process_name);
  std::optional<std::string> before;
  if (const auto it = rules.find(key); it != rules.end() && it->is_string()) before = it->get<std::string>();
  rules[key] = trim(category);
  save_locked(rules);
  return before;
}

void remove_rule(const std::string& process_name) {
  std::lock_guard lock(rules_mutex);
  json rules = load_locked();
  rules.erase(rule_key(process_name));
  save_locked(rules);
}

}  // namespace orvanta::categorizer
