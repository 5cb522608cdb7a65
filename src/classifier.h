// Classification of one sample (program and window title): the first title
// rule that matches, else the program's rule in categories.json, else the
// uncategorised category.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common.h"
#include "title_rules.h"

namespace orvanta::classifier {

// A snapshot of both rule files; cheap to query many times.
class Classifier {
 public:
  Classifier(const json& program_rules, std::shared_ptr<const title_rules::RuleSet> title_rules);

  // Both files as they are now; rebuilt only when one of them changed.
  static std::shared_ptr<const Classifier> current();

  std::string category(std::string_view process_name, std::string_view window_title,
                       title_rules::MatchBudget* budget = nullptr) const;
  // Whether the title can change this program's category.
  bool title_sensitive(std::string_view process_name) const;
  // Whether categories.json has a rule for the program.
  bool has_program_rule(std::string_view process_name) const;
  const title_rules::RuleSet& title_rules() const { return *titles_; }

 private:
  std::unordered_map<std::string, std::string> programs_;  // lower-case name -> category
  std::shared_ptr<const title_rules::RuleSet> titles_;
};

}  // namespace orvanta::classifier
