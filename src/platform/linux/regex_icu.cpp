// Regular expressions on ICU.
#include <unicode/uregex.h>

#include <mutex>

#include "text.h"
#include "text_regex.h"

namespace orvanta::text {

namespace {

// ICU's match-time limit is counted in steps of about a millisecond's work;
// a title search never needs that many, a runaway pattern stops there.
constexpr int32_t TIME_LIMIT = 50;

class IcuRegex final : public Regex {
 public:
  explicit IcuRegex(URegularExpression* re) : re_(re) {}
  ~IcuRegex() override { uregex_close(re_); }
  IcuRegex(const IcuRegex&) = delete;
  IcuRegex& operator=(const IcuRegex&) = delete;

  bool search_utf16(std::u16string_view text) const override {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    // One compiled expression holds its own match state: one search at a time.
    std::lock_guard lock(mutex_);
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(re_, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    const UBool found = uregex_find(re_, 0, &status);
    // Detach the text before it goes out of scope.
    UErrorCode ignored = U_ZERO_ERROR;
    uregex_setText(re_, u"", 0, &ignored);
    return U_SUCCESS(status) && found;
  }

 private:
  URegularExpression* re_;
  mutable std::mutex mutex_;
};

}  // namespace

bool Regex::search(std::string_view utf8) const { return search_utf16(utf8_to_utf16(utf8)); }

std::unique_ptr<Regex> compile_regex(std::string_view pattern) {
  const std::u16string source = utf8_to_utf16(pattern);
  if (source.size() > static_cast<std::size_t>(INT32_MAX)) throw RegexError("pattern too long", -1);
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  URegularExpression* re = uregex_open(reinterpret_cast<const UChar*>(source.data()),
                                       static_cast<int32_t>(source.size()), UREGEX_CASE_INSENSITIVE, &where,
                                       &status);
  if (U_FAILURE(status)) {
    if (re) uregex_close(re);
    throw RegexError(u_errorName(status), where.offset >= 0 ? where.offset : -1);
  }
  auto compiled = std::make_unique<IcuRegex>(re);
  uregex_setTimeLimit(re, TIME_LIMIT, &status);
  return compiled;
}

}  // namespace orvanta::text
