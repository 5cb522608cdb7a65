// The user's title rules: title-rules.json beside categories.json, an ordered
// JSON list of {"pattern", "regex", "program", "category"}. A rule matches a
// sample when its pattern is found in the window title (plain text ignoring
// case, or a case-insensitive regular expression) and, when "program" is not
// empty, the sample's program is that one. The first matching rule decides
// the category; without a match the program rule of categories.json does.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "text_regex.h"

namespace orvanta::title_rules {

std::filesystem::path TITLE_RULES_PATH();

struct Rule {
  std::string pattern;
  bool regex = false;
  std::string program;  // lower-case process name; empty for every program
  std::string category;
};

json to_json(const Rule& rule);

// The most of a window title, in code points, that is kept and matched: any
// program sets its own title, at any length.
inline constexpr std::size_t MAX_TITLE_CHARS = 1000;
// The title's first MAX_TITLE_CHARS code points (a UTF-8 prefix).
std::string_view bounded_title(std::string_view title);

// One sample's allowance for all the regular-expression rules together,
// and the rules (indexes) whose search did not end within it.
struct MatchBudget {
  text::SearchLimits limits;
  std::vector<std::size_t> out_of_time;
};

// Rules that cannot be stored; what() is a Persian message for the user that
// names the rule (1-based `index`, 0 when the list itself is wrong).
struct InvalidRules : std::runtime_error {
  InvalidRules(const std::string& message, std::size_t index) : std::runtime_error(message), index(index) {}
  std::size_t index;
};

// Checks and normalises rules from the page or the file (trimmed texts, the
// program lower-cased, every regular expression compiled). Throws InvalidRules.
// Messages name the rules from first_number on ("قانون ۳"): a rule checked on
// its own names the place it has or will have in the list.
std::vector<Rule> parse_rules(const json& rules, std::size_t first_number = 1);

// A compiled, immutable list of rules; safe to share between threads.
class RuleSet {
 public:
  RuleSet() = default;
  // The rules must have passed parse_rules; throws InvalidRules otherwise.
  explicit RuleSet(std::vector<Rule> rules);

  // The category of the first rule matching the program (lower-case name)
  // and title (its first MAX_TITLE_CHARS), or nullptr. With a budget, the
  // searches share its limits and a search out of time counts as no match.
  const std::string* match(std::string_view program_lower, std::string_view title,
                           MatchBudget* budget = nullptr) const;
  // Whether any rule can apply to this program (lower-case name): only then
  // does a title change matter to the tracker.
  bool applies_to(std::string_view program_lower) const;
  // Whether one rule matches, without the others.
  bool rule_matches(std::size_t index, std::string_view program_lower, std::string_view title) const;

  const std::vector<Rule>& rules() const { return rules_; }
  bool empty() const { return rules_.empty(); }

 private:
  // The title in the forms the patterns need, each made at most once.
  struct Title {
    std::string_view utf8;
    std::string lower;
    std::optional<std::u16string> utf16;
  };
  bool matches(std::size_t index, std::string_view program_lower, Title& title, MatchBudget* budget) const;
  std::vector<Rule> rules_;
  std::vector<std::string> lowered_;                       // plain patterns, lower-cased
  std::vector<std::shared_ptr<const text::Regex>> compiled_;  // null for plain patterns
  bool any_program_ = false;
};

// The rules in the file, in order; empty when there is no file. Throws
// std::runtime_error when the file is unreadable or InvalidRules when it holds
// rules that do not check (a hand edit).
std::vector<Rule> load_rules();
// Checks, then replaces the file atomically. Invalid rules throw InvalidRules
// and leave the file as it was.
std::vector<Rule> save_rules(const json& rules);

// The file's rules, compiled; recompiled only when the file changed. While
// the file cannot be used, the last rules read from it stay in force (none
// when it never could be read).
std::shared_ptr<const RuleSet> current();
// Whether the file as it is now cannot be used (a hand edit that does not
// parse or check): current() then gives older rules, and nothing may be
// re-classified by them.
bool file_broken();

}  // namespace orvanta::title_rules
