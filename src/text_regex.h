// Regular expressions over UTF-8 text, for the rules that look into window
// titles. Like the other Unicode helpers this is provided by the platform's
// text layer: ICU's regular expressions on Linux, the standard library's
// ECMAScript expressions over UTF-16 on Windows.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta::text {

// A pattern that does not compile. what() is the library's own English
// description; offset is the position (in code points) where the pattern went
// wrong, or -1 when the library does not tell.
struct RegexError : std::runtime_error {
  RegexError(const std::string& what, long offset) : std::runtime_error(what), offset(offset) {}
  long offset;
};

class Regex {
 public:
  virtual ~Regex() = default;
  // Whether the pattern matches anywhere in the text. Safe to call from
  // several threads at once. A search that runs past its step limit (a
  // pattern that backtracks without end) counts as no match.
  virtual bool search_utf16(std::u16string_view text) const = 0;
  // The same over UTF-8 text.
  bool search(std::string_view utf8) const;
};

// Compiles `pattern` (case-insensitive); throws RegexError when it is invalid.
std::unique_ptr<Regex> compile_regex(std::string_view pattern);

}  // namespace orvanta::text
