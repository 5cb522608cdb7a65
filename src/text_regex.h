// Regular expressions over UTF-8 text, for the rules that look into window
// titles. Like the other Unicode helpers this is provided by the platform's
// text layer: ICU's regular expressions on Linux, the standard library's
// ECMAScript expressions over UTF-16 on Windows.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta::text {

// What is wrong with a pattern that does not compile, in terms every engine
// can report, so the message the user reads says it in their language.
enum class RegexFault {
  unbalanced_paren,    // a "(" never closed or a ")" never opened
  unclosed_bracket,    // a "[" never closed
  nothing_to_repeat,   // "*", "+", "?" or "{n}" with nothing before it
  bad_escape,          // a "\\" followed by something the engine does not know
  bad_interval,        // "{n,m}" malformed or with m < n
  bad_range,           // "[z-a]" and the like
  too_complex,         // a pattern past the engine's size limits
  other,
};

// A pattern that does not compile. what() is the library's own English
// description; offset is the position (in code points) where the pattern went
// wrong, or -1 when the library does not tell.
struct RegexError : std::runtime_error {
  RegexError(const std::string& what, long offset, RegexFault fault = RegexFault::other)
      : std::runtime_error(what), offset(offset), fault(fault) {}
  long offset;
  RegexFault fault;
};

// What bounds one search besides the engine's own step limit: a moment by
// which it must have ended (shared by all the searches of one sample) and a
// question asked while it runs, whose true answer ends it at once (the
// program is asked to stop).
struct SearchLimits {
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::function<bool()> give_up;
};

enum class Found { yes, no, out_of_time };

class Regex {
 public:
  virtual ~Regex() = default;
  // Whether the pattern matches anywhere in the text. Safe to call from
  // several threads at once; the match state is released when the search
  // ends. A search that runs past its step limit (a pattern that backtracks
  // without end), its deadline, or is given up, is out_of_time. Where the
  // engine cannot be interrupted (the standard library's), only a search
  // begun after the deadline is.
  virtual Found find(std::u16string_view text, const SearchLimits& limits) const = 0;
  // Whether it matches, with no limit but the step limit (out of time: no).
  bool search_utf16(std::u16string_view text) const { return find(text, {}) == Found::yes; }
  // The same over UTF-8 text.
  bool search(std::string_view utf8) const;
};

// Compiles `pattern` (case-insensitive); throws RegexError when it is invalid.
std::unique_ptr<Regex> compile_regex(std::string_view pattern);

}  // namespace orvanta::text
