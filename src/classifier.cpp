#include "classifier.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "categorizer.h"
#include "text.h"

namespace orvanta::classifier {

namespace {

namespace fs = std::filesystem;

}  // namespace

Classifier::Classifier(const json& program_rules, std::shared_ptr<const title_rules::RuleSet> title_rules)
    : titles_(title_rules ? std::move(title_rules) : std::make_shared<title_rules::RuleSet>()) {
  if (!program_rules.is_object()) return;
  for (const auto& [name, category] : program_rules.items()) {
    // A hand-edited rule whose category is not a text counts as no rule.
    if (category.is_string()) programs_.emplace(name, category.get<std::string>());
  }
}

std::shared_ptr<const Classifier> Classifier::current() {
  static std::mutex mutex;
  static std::shared_ptr<const Classifier> cached;
  static std::string cached_text;
  static std::shared_ptr<const title_rules::RuleSet> cached_titles;

  auto titles = title_rules::current();
  std::lock_guard lock(mutex);
  // The program rules are copied from the shipped file on first use.
  categorizer::_ensure_categories_file();
  // Keyed by the file's bytes: a time stamp can stay the same across two
  // quick rewrites, the content cannot.
  const fs::path path = categorizer::CATEGORIES_PATH();
  std::error_code ec;
  std::string text = fs::exists(path, ec) ? read_file(path) : std::string();
  if (cached && text == cached_text && titles == cached_titles) return cached;
  cached = std::make_shared<const Classifier>(categorizer::load_rules(), titles);
  cached_text = std::move(text);
  cached_titles = std::move(titles);
  return cached;
}

std::string Classifier::category(std::string_view process_name, std::string_view window_title,
                                 title_rules::MatchBudget* budget) const {
  const std::string program = text::to_lower(process_name);
  if (const std::string* by_title = titles_->match(program, window_title, budget)) return *by_title;
  const auto it = programs_.find(program);
  if (it == programs_.end()) return std::string(DEFAULT_CATEGORY);
  return it->second;
}

bool Classifier::title_sensitive(std::string_view process_name) const {
  return !titles_->empty() && titles_->applies_to(text::to_lower(process_name));
}

bool Classifier::has_program_rule(std::string_view process_name) const {
  return programs_.count(text::to_lower(process_name)) != 0;
}

}  // namespace orvanta::classifier
