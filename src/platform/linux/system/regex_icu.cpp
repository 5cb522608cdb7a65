// Regular expressions on ICU.
#include <unicode/uregex.h>

#include <chrono>
#include <memory>

#include "text.h"
#include "text_regex.h"

namespace orvanta::text {

namespace {

// ICU's match-time limit is counted in steps of about a tenth of a
// millisecond's work; a title search never needs that many, a runaway
// pattern stops there.
constexpr int32_t TIME_LIMIT = 50;
// The backtracking stack of one search, in bytes (ICU's own default is 8 MB
// per expression): enough for any sensible pattern over a bounded title.
constexpr int32_t STACK_LIMIT = 256 * 1024;

// Asked by ICU every few thousand steps of a search; false ends it.
UBool keep_going(const void* context, int32_t /*steps*/) {
  const auto* limits = static_cast<const SearchLimits*>(context);
  if (std::chrono::steady_clock::now() >= limits->deadline) return false;
  return !(limits->give_up && limits->give_up());
}

// ICU's parse errors, in the portable terms the rules' messages use.
RegexFault fault_of(UErrorCode status) {
  switch (status) {
    case U_REGEX_MISMATCHED_PAREN:
      return RegexFault::unbalanced_paren;
    case U_REGEX_MISSING_CLOSE_BRACKET:
      return RegexFault::unclosed_bracket;
    case U_REGEX_RULE_SYNTAX:  // what ICU says for "*" with nothing before it
      return RegexFault::nothing_to_repeat;
    case U_REGEX_BAD_ESCAPE_SEQUENCE:
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME:
      return RegexFault::bad_escape;
    case U_REGEX_BAD_INTERVAL:
    case U_REGEX_MAX_LT_MIN:
    case U_REGEX_NUMBER_TOO_BIG:
      return RegexFault::bad_interval;
    case U_REGEX_INVALID_RANGE:
      return RegexFault::bad_range;
    case U_REGEX_PATTERN_TOO_BIG:
    case U_REGEX_STACK_OVERFLOW:
      return RegexFault::too_complex;
    default:
      return RegexFault::other;
  }
}

using Matcher = std::unique_ptr<URegularExpression, void (*)(URegularExpression*)>;

class IcuRegex final : public Regex {
 public:
  explicit IcuRegex(URegularExpression* re) : re_(re, &uregex_close) {}

  Found find(std::u16string_view text, const SearchLimits& limits) const override {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return Found::no;
    if (!keep_going(&limits, 0)) return Found::out_of_time;
    // A matcher of this search's own: several threads may search at once,
    // and its backtracking stack is given back when the search ends instead
    // of staying with the expression at its largest.
    UErrorCode status = U_ZERO_ERROR;
    const Matcher matcher(uregex_clone(re_.get(), &status), &uregex_close);
    if (U_FAILURE(status) || !matcher) return Found::no;
    uregex_setTimeLimit(matcher.get(), TIME_LIMIT, &status);
    uregex_setStackLimit(matcher.get(), STACK_LIMIT, &status);
    uregex_setMatchCallback(matcher.get(), &keep_going, &limits, &status);
    uregex_setText(matcher.get(), reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                   &status);
    if (U_FAILURE(status)) return Found::no;
    const UBool found = uregex_find(matcher.get(), 0, &status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER || status == U_REGEX_STACK_OVERFLOW) {
      return Found::out_of_time;
    }
    return U_SUCCESS(status) && found ? Found::yes : Found::no;
  }

 private:
  Matcher re_;
};

}  // namespace

bool Regex::search(std::string_view utf8) const { return search_utf16(utf8_to_utf16(utf8)); }

std::unique_ptr<Regex> compile_regex(std::string_view pattern) {
  const std::u16string source = utf8_to_utf16(pattern);
  if (source.size() > static_cast<std::size_t>(INT32_MAX)) throw RegexError("pattern too long", -1, RegexFault::too_complex);
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  URegularExpression* re = uregex_open(reinterpret_cast<const UChar*>(source.data()),
                                       static_cast<int32_t>(source.size()), UREGEX_CASE_INSENSITIVE, &where,
                                       &status);
  if (U_FAILURE(status)) {
    if (re) uregex_close(re);
    // ICU's offset counts from one, at the character where parsing stopped.
    throw RegexError(u_errorName(status), where.offset > 0 ? where.offset - 1 : -1, fault_of(status));
  }
  return std::make_unique<IcuRegex>(re);
}

}  // namespace orvanta::text
