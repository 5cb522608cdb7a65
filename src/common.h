// Shared types and helpers of the whole program: the uncategorised category,
// timestamp texts and date keys, the clock seam, the value conversions that
// page input goes through, the one rounding rule, and atomic file rewrites.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta {

using json = nlohmann::ordered_json;

// "دسته‌بندی‌نشده" (uncategorised), with its two zero-width non-joiners.
inline constexpr std::string_view DEFAULT_CATEGORY =
    "\u062f\u0633\u062a\u0647\u200c\u0628\u0646\u062f\u06cc\u200c\u0646\u0634\u062f\u0647";

// A local calendar date and time of day, without zone.
struct LocalDateTime {
  std::chrono::year_month_day date;
  std::chrono::microseconds time_of_day{0};
};

// The local date and time (the system's time zone) of an instant.
LocalDateTime local_time_of(std::chrono::sys_time<std::chrono::microseconds> instant);

// YYYY-MM-DDTHH:MM:SS[.ffffff]; the fraction is left out when it is zero.
std::string timestamp_text(const LocalDateTime& t);
// YYYY-MM-DD.
std::string date_key(std::chrono::year_month_day d);
std::chrono::year_month_day add_days(std::chrono::year_month_day d, int days);

// A JSON text "YYYY-MM-DD" of a real date; throws std::invalid_argument
// naming `what` otherwise.
std::chrono::year_month_day checked_day(const json& value, std::string_view what);

// The longest period a report or a correction covers: ten years and leap days.
inline constexpr int MAX_PERIOD_DAYS = 3660;
// A period of whole local days as the dashboard gives it, first and last
// inclusive. Every method that takes a period checks it here.
struct DayPeriod {
  std::chrono::year_month_day first;
  std::chrono::year_month_day last;
};
// Two JSON texts "YYYY-MM-DD" of real dates, the last not before the first,
// at most MAX_PERIOD_DAYS days. Throws std::invalid_argument naming what is
// wrong.
DayPeriod checked_period(const json& first_day, const json& last_day);

// Source of time. The wall clock gives timestamps and "today"; the monotonic
// clock measures durations and does not advance while the system sleeps.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime local_now() const = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
  // Total time the machine has been suspended; a jump between two readings
  // is a suspend. Clocks that cannot tell report no suspend at all.
  virtual std::chrono::milliseconds suspended_time() const { return {}; }
};
const Clock& system_clock();

// A value from outside that a conversion rejected; the text names the value.
struct ConversionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whole-number conversion of a value from the page: whole numbers as they
// are, fractions cut toward zero, true/false as 1/0, and texts holding an
// optional sign and decimal digits of any script (single underscores between
// digits allowed). Throws ConversionError for anything else or out of range.
std::int64_t to_whole_number(const json& value);

// false, null, 0, "", [] and {} are false; everything else is true.
bool is_truthy(const json& value);

// Removes Unicode white space at both ends.
std::string trim(std::string_view s);

// True for null, a missing value, and texts that are empty after trimming.
bool is_blank(const json& value);

// The text with its ASCII digits written as Persian ones ("12:05" → "۱۲:۰۵").
std::string persian_digits(std::string_view text);

// numerator / denominator rounded to the nearest whole number, ties to even,
// computed exactly. denominator must be non-zero.
std::int64_t round_half_even(std::int64_t numerator, std::int64_t denominator);

// Replaces `target` with `content` through a temporary file in the same folder,
// so a crash never leaves half a file. Throws std::runtime_error on failure.
void write_file_atomic(const std::filesystem::path& target, std::string_view content);
// The same for content too large to hold at once: `produce` writes it into
// the sink it is given, piece by piece. If it throws, the target is untouched
// and the temporary file removed; the exception reaches the caller.
void write_file_atomic(const std::filesystem::path& target,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce);

// A path as UTF-8 text for messages and answers, on every platform (a
// Windows path may hold characters the narrow code page cannot).
std::string path_text(const std::filesystem::path& path);

// Removes the temporary files that interrupted writes (a kill, a power
// cut) left beside `target`: those of write_file_atomic and of exports, not
// touched for a few minutes, so a write in progress elsewhere is left alone.
void remove_stale_temporaries(const std::filesystem::path& target);
// Temporaries of write_file_atomic in `folder` for files whose names end in
// `suffix` (".csv"), left by a process that ended before its write did:
// every one not of this process, whatever file it was for, at once.
void remove_abandoned_temporaries(const std::filesystem::path& folder, std::string_view suffix);

// Reads a whole file; throws std::runtime_error naming the file on failure.
std::string read_file(const std::filesystem::path& path);

}  // namespace orvanta
