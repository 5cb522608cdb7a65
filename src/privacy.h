// What the user keeps out of the record: programs whose time is never stored,
// programs whose window titles are never stored, the titles of private
// browser windows, and whether the AI summary request names the open tasks.
// The choices live in settings.json.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace orvanta::privacy {

// Texts that browsers put in the title of a private window (matched ignoring
// case): Firefox "Private Browsing", Chrome "Incognito", Edge "InPrivate",
// Brave/Safari/Vivaldi "Private Window", and their Persian forms.
const std::vector<std::string>& PRIVATE_WINDOW_MARKERS();
bool is_private_window_title(std::string_view title);

struct Choices {
  std::set<std::string> never_record;        // lower-case program names
  std::set<std::string> never_store_titles;  // lower-case program names
  bool hide_private_window_titles = true;
  bool ai_summary_include_tasks = true;

  // Whether the program's time may be stored at all.
  bool records(std::string_view process_name) const;
  // The title as it may be stored: empty when it must not be.
  std::string stored_title(std::string_view process_name, std::string_view title) const;
};

// The choices in a settings record; values of the wrong kind count as the
// defaults.
Choices from_settings(const json& settings);
// The choices in settings.json now (re-read only when the file changed); a
// file that cannot be read gives the defaults.
Choices current();

// The choices as the page sees them.
json to_json(const Choices& choices);
// Throws std::invalid_argument when the page's record has the wrong shape.
void check(const json& record);
// Checks the page's record (lists of program names, true/false flags), stores
// it, and returns what was stored. Throws std::invalid_argument for a record
// of the wrong shape.
Choices save(const json& record);

}  // namespace orvanta::privacy
