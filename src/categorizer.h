// The user's category rules: categories.json in the data directory, a JSON
// object from lower-case process name to category, copied on first use from
// the default file that ships with the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common.h"

namespace orvanta::categorizer {

std::filesystem::path CATEGORIES_PATH();
std::filesystem::path DEFAULT_CATEGORIES_RESOURCE();

void _ensure_categories_file();
// The rule object, members in file order; empty when there is no file.
json load_rules();
// The rule for process_name lower-cased, or DEFAULT_CATEGORY.
std::string categorize(const std::string& process_name);
// The same lookup in rules already read (load_rules' object).
std::string category_in(const json& rules, const std::string& process_name);
json get_all_rules();
void save_rules(const json& rules);
// Sets a program's category; answers the category it replaced, if it had one.
std::optional<std::string> add_rule(const std::string& process_name, const std::string& category);
void remove_rule(const std::string& process_name);

}  // namespace orvanta::categorizer
