#include "foreign_segments.h"

#include <algorithm>
#include <cmath>

#include "text.h"

namespace orvanta::foreign {

using namespace std::chrono;

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string cleaned(std::string_view text, std::size_t chars, std::size_t bytes) {
  std::string out;
  std::size_t n = 0;
  for (char32_t c : text::utf8_to_utf32(text)) {
    if (n == chars) break;
    if (c == 0) c = U' ';
    std::string one;
    append_utf8(one, c);
    if (out.size() + one.size() > bytes) break;
    out += one;
    ++n;
  }
  return out;
}

Wall wall_of(const LocalDateTime& t) { return Wall(sys_days(t.date).time_since_epoch() + t.time_of_day); }

LocalDateTime local_of(Wall w) {
  const auto day = floor<days>(w);
  return {year_month_day(day), w - day};
}

void check_date(year_month_day date, std::string_view place) {
  const int y = static_cast<int>(date.year());
  if (!date.ok() || y < FIRST_YEAR || y > LAST_YEAR)
    throw RecordError("تاریخ " + std::string(place) + " بیرون از سال\u200cهای ۱۹۷۰ تا ۲۱۰۰ است.");
}

void check_length(double seconds, std::string_view place) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > static_cast<double>(MAX_SEGMENT_SECONDS))
    throw RecordError("مدت " + std::string(place) + " نادرست است: منفی یا بیش از ۴۸ ساعت.");
}

std::vector<Segment> segments_of(Record record, std::string_view place) {
  check_date(record.start.date, place);
  check_length(duration<double>(record.length).count(), place);
  const Wall start = wall_of(record.start);
  const Wall end = start + record.length;
  check_date(local_of(end).date, place);
  Segment whole{cleaned_process(record.process_name), cleaned_title(record.window_title), std::nullopt, start, end};
  if (record.category) whole.category = cleaned_category(*record.category);
  std::vector<Segment> pieces;
  for (Wall from = start; from < end;) {
    const Wall midnight = floor<days>(from) + days(1);
    Segment piece = whole;
    piece.start = from;
    piece.end = std::min(end, Wall(midnight));
    if (piece.duration_seconds() >= 1) pieces.push_back(std::move(piece));
    from = midnight;
  }
  return pieces;
}

std::vector<Segment> minus(const Segment& piece, const std::vector<std::pair<Wall, Wall>>& taken) {
  std::vector<Segment> out;
  Wall from = piece.start;
  for (const auto& [a, b] : taken) {
    if (b <= from) continue;
    if (a >= piece.end) break;
    if (a > from) {
      Segment part = piece;
      part.start = from;
      part.end = a;
      out.push_back(std::move(part));
    }
    from = std::max(from, b);
    if (from >= piece.end) break;
  }
  if (from < piece.end) {
    Segment part = piece;
    part.start = from;
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace orvanta::foreign
