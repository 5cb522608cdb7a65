// Regular expressions on the standard library's ECMAScript engine, over the
// UTF-16 text that Windows uses natively.
#include <mutex>
#include <regex>

#include "platform/windows/compat.h"
#include "text_regex.h"

namespace orvanta::text {

namespace {

class StdRegex final : public Regex {
 public:
  explicit StdRegex(std::wregex re) : re_(std::move(re)) {}

  bool search(std::string_view utf8) const override {
    const std::wstring text = platform::win32::widen(utf8);
    try {
      return std::regex_search(text, re_);
    } catch (const std::regex_error&) {
      // The engine gave up (too complex a match): counts as no match.
      return false;
    }
  }

 private:
  std::wregex re_;
};

}  // namespace

std::unique_ptr<Regex> compile_regex(std::string_view pattern) {
  try {
    return std::make_unique<StdRegex>(
        std::wregex(platform::win32::widen(pattern), std::regex::ECMAScript | std::regex::icase));
  } catch (const std::regex_error& e) {
    throw RegexError(e.what(), -1);
  }
}

}  // namespace orvanta::text
