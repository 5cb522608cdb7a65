// Regular expressions on the standard library's ECMAScript engine, over the
// UTF-16 text that Windows uses natively.
#include <chrono>
#include <regex>

#include "platform/windows/win32_text.h"
#include "text_regex.h"

namespace orvanta::text {

namespace {

// The standard library's error codes, in the portable terms the rules'
// messages use.
RegexFault fault_of(std::regex_constants::error_type code) {
  namespace rc = std::regex_constants;
  if (code == rc::error_paren) return RegexFault::unbalanced_paren;
  if (code == rc::error_brack) return RegexFault::unclosed_bracket;
  if (code == rc::error_badrepeat) return RegexFault::nothing_to_repeat;
  if (code == rc::error_escape || code == rc::error_backref) return RegexFault::bad_escape;
  if (code == rc::error_brace || code == rc::error_badbrace) return RegexFault::bad_interval;
  if (code == rc::error_range || code == rc::error_ctype || code == rc::error_collate) return RegexFault::bad_range;
  if (code == rc::error_complexity || code == rc::error_space || code == rc::error_stack) {
    return RegexFault::too_complex;
  }
  return RegexFault::other;
}

class StdRegex final : public Regex {
 public:
  explicit StdRegex(std::wregex re) : re_(std::move(re)) {}

  Found find(std::u16string_view text, const SearchLimits& limits) const override {
    // The engine cannot be interrupted: a search is only not begun once the
    // deadline has passed or the program is stopping.
    if (std::chrono::steady_clock::now() >= limits.deadline || (limits.give_up && limits.give_up())) {
      return Found::out_of_time;
    }
    // wchar_t is a UTF-16 code unit on Windows.
    const auto* begin = reinterpret_cast<const wchar_t*>(text.data());
    try {
      return std::regex_search(begin, begin + text.size(), re_) ? Found::yes : Found::no;
    } catch (const std::regex_error&) {
      // The engine gave up (too complex a match).
      return Found::out_of_time;
    }
  }

 private:
  std::wregex re_;
};

}  // namespace

bool Regex::search(std::string_view utf8) const {
  const std::wstring wide = platform::win32::widen(utf8);
  return search_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::unique_ptr<Regex> compile_regex(std::string_view pattern) {
  try {
    return std::make_unique<StdRegex>(
        std::wregex(platform::win32::widen(pattern), std::regex::ECMAScript | std::regex::icase));
  } catch (const std::regex_error& e) {
    throw RegexError(e.what(), -1, fault_of(e.code()));
  }
}

}  // namespace orvanta::text
