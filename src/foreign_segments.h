// Records that come from outside the tracker (an import file, and later
// another computer's change files), checked and turned into segments in one
// place: texts made whole UTF-8 and bounded like sampled ones, times within
// 1970–2100, lengths neither negative nor absurd, and each record split at
// local midnight like recorded time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"

namespace orvanta::foreign {

// A record that cannot be taken: what() is a Persian sentence naming its
// place in the file.
struct RecordError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One segment longer than this is not a real one.
inline constexpr std::int64_t MAX_SEGMENT_SECONDS = 48 * 60 * 60;
// Program names longer than this (in bytes) are cut, as no real one is.
inline constexpr std::size_t MAX_PROCESS_BYTES = 255;
// Titles and categories are kept up to these many code points.
inline constexpr std::size_t MAX_TITLE_CHARS = 1000;
inline constexpr std::size_t MAX_CATEGORY_CHARS = 200;
inline constexpr int FIRST_YEAR = 1970;
inline constexpr int LAST_YEAR = 2100;

// Local wall time as a count from 1970-01-01 00:00 local, for interval
// arithmetic on local days.
using Wall = std::chrono::sys_time<std::chrono::microseconds>;
Wall wall_of(const LocalDateTime& t);
LocalDateTime local_of(Wall w);

struct Record {
  std::string process_name;
  std::string window_title;
  std::optional<std::string> category;  // kept only when the import keeps its categories
  LocalDateTime start;                  // local
  std::chrono::microseconds length{0};
};

// A row as it will be stored; start and end are local wall times.
struct Segment {
  std::string process_name;
  std::string window_title;
  std::optional<std::string> category;
  Wall start;
  Wall end;
  std::int64_t duration_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(end - start).count();
  }
};

// Whole UTF-8 (broken sequences become U+FFFD), a NUL as a space (SQLite's
// text ends there), at most `chars` code points and `bytes` bytes.
std::string cleaned(std::string_view text, std::size_t chars, std::size_t bytes);
inline std::string cleaned_process(std::string_view t) { return cleaned(t, MAX_PROCESS_BYTES, MAX_PROCESS_BYTES); }
inline std::string cleaned_title(std::string_view t) { return cleaned(t, MAX_TITLE_CHARS, 4 * MAX_TITLE_CHARS); }
inline std::string cleaned_category(std::string_view t) {
  return cleaned(t, MAX_CATEGORY_CHARS, 4 * MAX_CATEGORY_CHARS);
}

// Throws RecordError unless the year is within FIRST_YEAR..LAST_YEAR.
void check_date(std::chrono::year_month_day date, std::string_view place);
// Throws RecordError for a negative length or one above MAX_SEGMENT_SECONDS.
void check_length(double seconds, std::string_view place);
// The record's texts cleaned (whole UTF-8, bounded), its date and length
// checked; then its pieces, one per local day, each of at least a second.
// `place` names the record in messages. Throws RecordError.
std::vector<Segment> segments_of(Record record, std::string_view place);

// Parts of `piece` not covered by any of `taken` (sorted by start, not
// overlapping each other), in order.
std::vector<Segment> minus(const Segment& piece, const std::vector<std::pair<Wall, Wall>>& taken);

}  // namespace orvanta::foreign
