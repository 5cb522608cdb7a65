#include "common.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <system_error>

#include "platform.h"
#include "text.h"

namespace orvanta {

namespace {

using namespace std::chrono;

std::string describe(const json& value) {
  // Replace rather than throw on broken UTF-8: the text only names the value.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

[[noreturn]] void reject(const json& value) {
  throw ConversionError("not a whole number: " + describe(value));
}

std::int64_t parse_whole_number_text(const json& value) {
  const std::u32string s = text::utf8_to_utf32(trim(value.get_ref<const std::string&>()));
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) {
    negative = s[i] == U'-';
    ++i;
  }
  // The magnitude may reach 2^63 (for the most negative value), so it is
  // gathered in a wider type and checked against the limit after each digit.
  constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
  unsigned __int128 magnitude = 0;
  bool any_digit = false;
  bool after_digit = false;
  for (; i < s.size(); ++i) {
    if (s[i] == U'_') {
      // Only single underscores standing between two digits.
      if (!after_digit || i + 1 >= s.size() || !text::digit_value(s[i + 1])) reject(value);
      after_digit = false;
      continue;
    }
    const std::optional<int> digit = text::digit_value(s[i]);
    if (!digit) reject(value);
    magnitude = magnitude * 10 + static_cast<unsigned>(*digit);
    if (magnitude > limit) throw ConversionError("whole number out of range: " + describe(value));
    any_digit = true;
    after_digit = true;
  }
  if (!any_digit) reject(value);
  if (negative) return static_cast<std::int64_t>(-static_cast<__int128>(magnitude));
  if (magnitude == limit) throw ConversionError("whole number out of range: " + describe(value));
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t truncate_fraction(const json& value) {
  const double d = value.get<double>();
  if (!std::isfinite(d)) reject(value);
  const double t = std::trunc(d);
  // 2^63 is exact in a double; every double below it converts without overflow.
  constexpr double bound = 9223372036854775808.0;
  if (t >= bound || t < -bound) throw ConversionError("whole number out of range: " + describe(value));
  return static_cast<std::int64_t>(t);
}

class SystemClock final : public Clock {
 public:
  LocalDateTime local_now() const override {
    return local_time_of(time_point_cast<microseconds>(std::chrono::system_clock::now()));
  }
  steady_clock::time_point monotonic_now() const override { return steady_clock::now(); }
  milliseconds suspended_time() const override { return platform::suspended_time(); }
};

}  // namespace

LocalDateTime local_time_of(sys_time<microseconds> instant) {
  const auto since_epoch = instant.time_since_epoch();
  const auto whole = floor<seconds>(since_epoch);
  const std::time_t t = static_cast<std::time_t>(whole.count());
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalDateTime result;
  result.date = year_month_day(year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                               day(static_cast<unsigned>(tm.tm_mday)));
  result.time_of_day = hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) + (since_epoch - whole);
  return result;
}

std::string timestamp_text(const LocalDateTime& t) {
  const auto hms = hh_mm_ss<microseconds>(t.time_of_day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%sT%02d:%02d:%02d", date_key(t.date).c_str(),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  if (const auto micros = hms.subseconds().count(); micros != 0) {
    std::snprintf(buf, sizeof buf, ".%06d", static_cast<int>(micros));
    out += buf;
  }
  return out;
}

std::string date_key(year_month_day d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

year_month_day add_days(year_month_day d, int n) { return year_month_day(sys_days(d) + days(n)); }

year_month_day checked_day(const json& value, std::string_view what) {
  const std::string wrong = std::string(what) + " must be YYYY-MM-DD";
  if (!value.is_string()) throw std::invalid_argument(wrong);
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') throw std::invalid_argument(wrong);
  const auto digits = [&](std::size_t from, std::size_t count) {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') throw std::invalid_argument(wrong);
      n = n * 10 + (text[i] - '0');
    }
    return n;
  };
  const year_month_day d{year(digits(0, 4)), month(static_cast<unsigned>(digits(5, 2))),
                         day(static_cast<unsigned>(digits(8, 2)))};
  if (!d.ok()) throw std::invalid_argument(std::string(what) + " is not a date");
  return d;
}

DayPeriod checked_period(const json& first_day, const json& last_day) {
  const DayPeriod p{checked_day(first_day, "first_day"), checked_day(last_day, "last_day")};
  const auto span = (sys_days(p.last) - sys_days(p.first)).count();
  if (span < 0) throw std::invalid_argument("last_day is before first_day");
  if (span >= MAX_PERIOD_DAYS) throw std::invalid_argument("a period is at most 3660 days");
  return p;
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

std::int64_t to_whole_number(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ConversionError("whole number out of range: " + describe(value));
      return static_cast<std::int64_t>(u);
    }
    case json::value_t::number_float:
      return truncate_fraction(value);
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case json::value_t::string:
      return parse_whole_number_text(value);
    default:
      reject(value);
  }
}

bool is_truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
      return value.get<double>() != 0.0;  // NaN counts as true, as a non-zero number
    case json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !value.empty();
    case json::value_t::binary:
      return !value.get_binary().empty();
  }
  return true;
}

std::string trim(std::string_view s) { return text::trim_unicode_whitespace(s); }

bool is_blank(const json& value) {
  if (value.is_null() || value.is_discarded()) return true;
  return value.is_string() && trim(value.get_ref<const std::string&>()).empty();
}

std::string persian_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      // U+06F0 + digit, in UTF-8: DB B0 … DB B9.
      out += '\xDB';
      out += static_cast<char>('\xB0' + (c - '0'));
    } else {
      out += c;
    }
  }
  return out;
}

std::int64_t round_half_even(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) throw std::invalid_argument("round_half_even: the denominator is zero");
  __int128 n = numerator;
  __int128 d = denominator;
  if (d < 0) {
    n = -n;
    d = -d;
  }
  // Floor division, so the remainder r lies in [0, d).
  __int128 q = n / d;
  __int128 r = n % d;
  if (r < 0) {
    q -= 1;
    r += d;
  }
  if (2 * r > d || (2 * r == d && q % 2 != 0)) q += 1;
  if (q > std::numeric_limits<std::int64_t>::max() || q < std::numeric_limits<std::int64_t>::min())
    throw std::overflow_error("round_half_even: the quotient is out of range");
  return static_cast<std::int64_t>(q);
}

namespace {

namespace fs = std::filesystem;

// Names this process's temporaries apart from those of others.
const std::string& process_token() {
  static const std::string token = std::to_string(std::random_device{}());
  return token;
}

fs::path temp_path_beside(const fs::path& target) {
  // The temporary file sits in the target's folder, so the move stays on one
  // file system; its name is unique per process and call.
  static std::atomic<unsigned> counter{0};
  // Joined as paths, so a non-ASCII file name keeps its characters on
  // Windows (where a path made from a narrow string is not read as UTF-8).
  fs::path name = ".";
  name += target.filename();
  name += ".tmp-" + process_token() + "-" + std::to_string(counter.fetch_add(1));
  return target.has_parent_path() ? target.parent_path() / name : name;
}

}  // namespace

std::string path_text(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

void remove_stale_temporaries(const fs::path& target) {
  // A temporary file is rewritten continuously while its write goes on.
  constexpr auto STALE_AFTER = std::chrono::minutes(2);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::u8string name = target.filename().u8string();
  const std::u8string atomic_prefix = u8"." + name + u8".tmp-";
  const std::u8string export_prefix = name + u8".tmp-";
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::u8string entry = it->path().filename().u8string();
    if (!entry.starts_with(atomic_prefix) && !entry.starts_with(export_prefix)) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const auto modified = it->last_write_time(entry_ec);
    if (entry_ec || now - modified < STALE_AFTER) continue;
    fs::remove(it->path(), entry_ec);
  }
}

void remove_abandoned_temporaries(const fs::path& folder, std::string_view suffix) {
  const auto digits = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // ".<target>.tmp-<process>-<count>"
    const std::string name = path_text(it->path().filename());
    const std::size_t tmp = name.rfind(".tmp-");
    if (name.empty() || name.front() != '.' || tmp == std::string::npos || tmp < 1) continue;
    const std::string_view tail = std::string_view(name).substr(tmp + 5);
    const std::size_t dash = tail.find('-');
    if (dash == std::string_view::npos || !digits(tail.substr(0, dash)) || !digits(tail.substr(dash + 1))) continue;
    if (tail.substr(0, dash) == process_token()) continue;
    if (!lower(name.substr(1, tmp - 1)).ends_with(lower(std::string(suffix)))) continue;
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) fs::remove(it->path(), entry_ec);
  }
}

void write_file_atomic(const fs::path& target, std::string_view content) {
  write_file_atomic(target, [content](const platform::ContentSink& sink) { sink(content); });
}

void write_file_atomic(const fs::path& target, const platform::ContentProducer& produce) {
  remove_stale_temporaries(target);
  const fs::path temp = temp_path_beside(target);
  try {
    platform::write_file_durably(temp, target, produce);
    platform::replace_file(temp, target);
  } catch (...) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    throw;
  }
}

}  // namespace orvanta
