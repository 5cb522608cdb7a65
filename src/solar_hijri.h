// Dates of the Solar Hijri calendar, the one the user reads, for the few texts
// the program itself writes with a date in them (a suggested file name).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace orvanta::solar_hijri {

struct Date {
  int year = 0;
  int month = 0;  // 1 Farvardin … 12 Esfand
  int day = 0;
  bool operator==(const Date&) const = default;
};

// The Solar Hijri date of a Gregorian day, or nullopt outside the years the
// arithmetic covers (Solar Hijri -61 to 3177).
std::optional<Date> from_gregorian(std::chrono::year_month_day day);

// "۱۴۰۵-۰۹-۲۶": the date with Persian digits, year first, so names sort.
std::string persian_text(const Date& date);

}  // namespace orvanta::solar_hijri
