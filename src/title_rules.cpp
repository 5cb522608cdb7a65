#include "title_rules.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "logger.h"
#include "paths.h"
#include "text.h"

namespace orvanta::title_rules {

namespace {

namespace fs = std::filesystem;

// Serialises writes of the file and rebuilding of the shared compiled copy.
std::mutex file_mutex;

std::string persian_number(std::size_t n) { return persian_digits(std::to_string(n)); }

// "قانون ۳": names a rule in messages.
std::string rule_name(std::size_t index) { return "\u0642\u0627\u0646\u0648\u0646 " + persian_number(index); }

const std::string* text_member(const json& rule, const char* key) {
  const auto it = rule.find(key);
  if (it == rule.end() || it->is_null()) return nullptr;
  if (!it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Where a pattern's parentheses stop pairing: the code point of a ")" with
// no "(" before it, or of the innermost "(" left open. Escaped parentheses
// and those inside a "[...]" class do not count. Engines report this fault at
// the end of the pattern, where the user cannot see it.
struct UnpairedParen {
  long position;
  bool open;
};

std::optional<UnpairedParen> unpaired_paren(std::string_view pattern) {
  std::vector<long> open;
  long position = -1;
  bool escaped = false, in_class = false, class_start = false;
  for (const char byte : pattern) {
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) continue;  // inside one code point
    ++position;
    const bool was_class_start = class_start;
    class_start = false;
    if (escaped) {
      escaped = false;
    } else if (byte == '\\') {
      escaped = true;
    } else if (in_class) {
      if (byte == '^' && was_class_start) class_start = true;  // "[^]..." still starts the class
      else if (byte == ']' && !was_class_start) in_class = false;
    } else if (byte == '[') {
      in_class = class_start = true;
    } else if (byte == '(') {
      open.push_back(position);
    } else if (byte == ')') {
      if (open.empty()) return UnpairedParen{position, false};
      open.pop_back();
    }
  }
  if (!open.empty()) return UnpairedParen{open.back(), true};
  return std::nullopt;
}

// The code point of a repeat ("*", "+", "?") with nothing before it to
// repeat: at the start, or right after "(" or "|". Some engines report this
// as a parenthesis fault or a plain syntax error; the message names it.
std::optional<long> repeat_without_target(std::string_view pattern) {
  long position = -1;
  bool escaped = false, in_class = false;
  char before = '\0';  // the previous code point's first byte, '\0' at the start
  for (const char byte : pattern) {
    if ((static_cast<unsigned char>(byte) & 0xC0) == 0x80) continue;
    ++position;
    const char previous = before;
    before = escaped ? 'x' : byte;  // an escaped character is something to repeat
    if (escaped) {
      escaped = false;
    } else if (byte == '\\') {
      escaped = true;
    } else if (in_class) {
      if (byte == ']') in_class = false;
    } else if (byte == '[') {
      in_class = true;
    } else if ((byte == '*' || byte == '+' || (byte == '?' && previous != '(')) &&
               (previous == '\0' || previous == '(' || previous == '|')) {
      return position;
    }
  }
  return std::nullopt;
}

// What is wrong with a pattern, said to the user: "پرانتز نویسهٔ ۵ بسته نشده
// است" and the like. Positions count from one, as a reader counts.
std::string regex_fault_text(const text::RegexError& e, std::string_view pattern) {
  using text::RegexFault;
  if (e.fault == RegexFault::unbalanced_paren) {
    if (const auto paren = unpaired_paren(pattern)) {
      const std::string at = persian_number(static_cast<std::size_t>(paren->position) + 1);
      return paren->open ? "پرانتز نویسهٔ " + at + " بسته نشده است"
                         : "پرانتز بستهٔ نویسهٔ " + at + " جفتی ندارد";
    }
  }
  RegexFault fault = e.fault;
  long offset = e.offset;
  if (fault == RegexFault::unbalanced_paren || fault == RegexFault::nothing_to_repeat || fault == RegexFault::other) {
    if (const auto repeat = repeat_without_target(pattern)) {
      fault = RegexFault::nothing_to_repeat;
      offset = *repeat;
    }
  }
  // Where the engine stopped (or the repeat stands), when known.
  const std::string at =
      offset >= 0 ? " در نویسهٔ " + persian_number(static_cast<std::size_t>(offset) + 1) : std::string();
  switch (fault) {
    case RegexFault::unclosed_bracket:
      return "کروشهٔ باز «[» بسته نشده است";
    case RegexFault::nothing_to_repeat:
      return "پیش از نشانهٔ تکرار" + at + " چیزی برای تکرار نیست";
    case RegexFault::bad_escape:
      return "کاربرد «\\»" + at + " معتبر نیست";
    case RegexFault::bad_interval:
      return "شمار تکرار درون «{}»" + at + " درست نیست";
    case RegexFault::bad_range:
      return "بازهٔ نویسه\u200cهای درون «[]»" + at + " درست نیست";
    case RegexFault::too_complex:
      return "الگو بیش از اندازه بزرگ است";
    default:
      return "ساختار الگو" + at + " درست نیست";
  }
}

std::shared_ptr<const text::Regex> compile_checked(const std::string& pattern, std::size_t index) {
  try {
    return text::compile_regex(pattern);
  } catch (const text::RegexError& e) {
    throw InvalidRules(
        "الگوی " + rule_name(index) + " عبارت باقاعدهٔ معتبری نیست: " + regex_fault_text(e, pattern) + ".", index);
  }
}

// The file's bytes, or nullopt when there is none.
std::optional<std::string> file_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return read_file(path);
}

std::vector<Rule> rules_from_text(const std::string& text) {
  json parsed;
  try {
    parsed = json::parse(text);
  } catch (const json::exception& e) {
    throw std::runtime_error("the title rule file " + TITLE_RULES_PATH().string() + " is not valid JSON: " + e.what());
  }
  return parse_rules(parsed);
}

std::vector<Rule> load_locked() {
  const auto text = file_text(TITLE_RULES_PATH());
  if (!text) return {};
  return rules_from_text(*text);
}

}  // namespace

fs::path TITLE_RULES_PATH() { return paths::get_base_dir() / "title-rules.json"; }

json to_json(const Rule& rule) {
  return json{{"pattern", rule.pattern}, {"regex", rule.regex}, {"program", rule.program}, {"category", rule.category}};
}

std::vector<Rule> parse_rules(const json& rules, std::size_t first_number) {
  if (!rules.is_array()) {
    // "قانون‌های عنوان باید یک فهرست باشند."
    throw InvalidRules(
        "\u0642\u0627\u0646\u0648\u0646\u200c\u0647\u0627\u06cc \u0639\u0646\u0648\u0627\u0646 \u0628\u0627\u06cc\u062f "
        "\u06cc\u06a9 \u0641\u0647\u0631\u0633\u062a \u0628\u0627\u0634\u0646\u062f.",
        0);
  }
  std::vector<Rule> out;
  std::size_t index = first_number == 0 ? 0 : first_number - 1;
  for (const json& item : rules) {
    ++index;
    // "ساختار قانون ۳ درست نیست."
    const std::string malformed = "\u0633\u0627\u062e\u062a\u0627\u0631 " + rule_name(index) +
                                  " \u062f\u0631\u0633\u062a \u0646\u06cc\u0633\u062a.";
    if (!item.is_object()) throw InvalidRules(malformed, index);
    const std::string* pattern = text_member(item, "pattern");
    const std::string* category = text_member(item, "category");
    const std::string* program = text_member(item, "program");
    if (item.contains("program") && !item["program"].is_null() && !program) throw InvalidRules(malformed, index);
    Rule rule;
    rule.pattern = pattern ? *pattern : std::string();
    // The pattern is kept as written: spaces at its ends may be meant.
    if (trim(rule.pattern).empty()) {
      // "متن یا الگوی قانون ۳ خالی است."
      throw InvalidRules("\u0645\u062a\u0646 \u06cc\u0627 \u0627\u0644\u06af\u0648\u06cc " + rule_name(index) +
                             " \u062e\u0627\u0644\u06cc \u0627\u0633\u062a.",
                         index);
    }
    rule.category = category ? trim(*category) : std::string();
    if (rule.category.empty()) {
      // "دستهٔ قانون ۳ خالی است."
      throw InvalidRules("\u062f\u0633\u062a\u0647\u0654 " + rule_name(index) +
                             " \u062e\u0627\u0644\u06cc \u0627\u0633\u062a.",
                         index);
    }
    rule.program = program ? text::to_lower(trim(*program)) : std::string();
    const auto regex = item.find("regex");
    rule.regex = regex != item.end() && is_truthy(*regex);
    if (rule.regex) compile_checked(rule.pattern, index);
    out.push_back(std::move(rule));
  }
  return out;
}

RuleSet::RuleSet(std::vector<Rule> rules) : rules_(std::move(rules)) {
  lowered_.reserve(rules_.size());
  compiled_.reserve(rules_.size());
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule& r = rules_[i];
    lowered_.push_back(r.regex ? std::string() : text::to_lower(r.pattern));
    compiled_.push_back(r.regex ? compile_checked(r.pattern, i + 1) : nullptr);
    if (r.program.empty()) any_program_ = true;
  }
}

std::string_view bounded_title(std::string_view title) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size(); ++i) {
    // A byte that does not continue a sequence starts a code point.
    if ((static_cast<unsigned char>(title[i]) & 0xC0) != 0x80 && chars++ == MAX_TITLE_CHARS) {
      return title.substr(0, i);
    }
  }
  return title;
}

bool RuleSet::matches(std::size_t i, std::string_view program_lower, Title& title, MatchBudget* budget) const {
  const Rule& r = rules_[i];
  if (!r.program.empty() && r.program != program_lower) return false;
  if (compiled_[i]) {
    if (!title.utf16) title.utf16 = text::utf8_to_utf16(title.utf8);
    const text::Found found = compiled_[i]->find(*title.utf16, budget ? budget->limits : text::SearchLimits{});
    if (found == text::Found::out_of_time && budget) budget->out_of_time.push_back(i);
    return found == text::Found::yes;
  }
  return title.lower.find(lowered_[i]) != std::string::npos;
}

const std::string* RuleSet::match(std::string_view program_lower, std::string_view title, MatchBudget* budget) const {
  if (rules_.empty()) return nullptr;
  title = bounded_title(title);
  Title t{title, text::to_lower(title), std::nullopt};
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    if (matches(i, program_lower, t, budget)) return &rules_[i].category;
  }
  return nullptr;
}

bool RuleSet::rule_matches(std::size_t index, std::string_view program_lower, std::string_view title) const {
  if (index >= rules_.size()) return false;
  title = bounded_title(title);
  Title t{title, text::to_lower(title), std::nullopt};
  return matches(index, program_lower, t, nullptr);
}

bool RuleSet::applies_to(std::string_view program_lower) const {
  if (any_program_) return true;
  for (const Rule& r : rules_) {
    if (r.program == program_lower) return true;
  }
  return false;
}

std::vector<Rule> load_rules() {
  std::lock_guard lock(file_mutex);
  return load_locked();
}

std::vector<Rule> save_rules(const json& rules) {
  std::vector<Rule> checked = parse_rules(rules);
  json out = json::array();
  for (const Rule& r : checked) out.push_back(to_json(r));
  std::lock_guard lock(file_mutex);
  write_file_atomic(TITLE_RULES_PATH(), out.dump(4, ' ', false));
  return checked;
}

namespace {

struct InForce {
  std::mutex mutex;
  std::optional<std::optional<std::string>> text;  // the file's bytes last looked at
  std::shared_ptr<const RuleSet> rules = std::make_shared<RuleSet>();
  bool broken = false;  // those bytes could not be used; `rules` are older
};

InForce& in_force() {
  static InForce state;
  return state;
}

// Brings the rules in force up to the file; the caller holds the mutex.
void refresh(InForce& state) {
  std::optional<std::string> text;
  try {
    std::lock_guard lock(file_mutex);
    text = file_text(TITLE_RULES_PATH());
  } catch (const std::exception&) {
    return;  // unreadable for a moment: keep what was in force
  }
  if (state.text && *state.text == text) return;
  try {
    state.rules = std::make_shared<RuleSet>(text ? rules_from_text(*text) : std::vector<Rule>());
    state.broken = false;
  } catch (const std::exception& e) {
    // The last rules that could be read stay in force: a slip in a hand edit
    // must not move every ruled title back to its program's category.
    state.broken = true;
    try {
      // "قانون‌های عنوان خوانده نشدند"
      logger::get_logger("title_rules")
          .error("\u0642\u0627\u0646\u0648\u0646\u200c\u0647\u0627\u06cc \u0639\u0646\u0648\u0627\u0646 "
                 "\u062e\u0648\u0627\u0646\u062f\u0647 \u0646\u0634\u062f\u0646\u062f",
                 e.what());
    } catch (...) {
    }
  }
  state.text = std::move(text);
}

}  // namespace

std::shared_ptr<const RuleSet> current() {
  InForce& state = in_force();
  std::lock_guard lock(state.mutex);
  refresh(state);
  return state.rules;
}

bool file_broken() {
  InForce& state = in_force();
  std::lock_guard lock(state.mutex);
  refresh(state);
  return state.broken;
}

}  // namespace orvanta::title_rules
