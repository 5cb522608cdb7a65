#include "solar_hijri.h"

#include <array>
#include <cstdio>

#include "common.h"

namespace orvanta::solar_hijri {

namespace {

using namespace std::chrono;

// The years where the 33-year leap cycles of the astronomical calendar break
// (Borkowski's method); the same table as the page's calendar, so both agree.
constexpr std::array<int, 20> BREAKS = {-61,  9,    38,   199,  426,  686,  756,  818,  1111, 1181,
                                        1210, 1635, 2060, 2097, 2192, 2262, 2324, 2394, 2456, 3178};

// Truncating division and remainder, as the method is written.
constexpr int div(int a, int b) { return a / b; }
constexpr int mod(int a, int b) { return a % b; }

// 1 Farvardin of a Solar Hijri year, as a day.
sys_days year_start(int jy) {
  const int gy = jy + 621;
  int leap_j = -14;
  int jp = BREAKS[0];
  int jump = 0;
  for (std::size_t i = 1; i < BREAKS.size(); ++i) {
    const int jm = BREAKS[i];
    jump = jm - jp;
    if (jy < jm) break;
    leap_j += div(jump, 33) * 8 + div(mod(jump, 33), 4);
    jp = jm;
  }
  const int n = jy - jp;
  leap_j += div(n, 33) * 8 + div(mod(n, 33) + 3, 4);
  if (mod(jump, 33) == 4 && jump - n == 4) leap_j += 1;
  // Gregorian leap days up to gy, less the 10 days of the Julian switch.
  const int leap_g = div(gy, 4) - div((div(gy, 100) + 1) * 3, 4) - 150;
  return sys_days(year(gy) / March / 1) + days(19 + leap_j - leap_g);
}

}  // namespace

std::optional<Date> from_gregorian(year_month_day day) {
  if (!day.ok()) return std::nullopt;
  const sys_days n(day);
  int jy = static_cast<int>(day.year()) - 621;
  if (jy < BREAKS.front() || jy > BREAKS.back()) return std::nullopt;
  sys_days start = year_start(jy);
  if (n < start) start = year_start(--jy);
  if (jy < BREAKS.front() || jy >= BREAKS.back()) return std::nullopt;
  const int k = static_cast<int>((n - start).count());
  if (k < 186) return Date{jy, 1 + k / 31, 1 + k % 31};
  return Date{jy, 7 + (k - 186) / 30, 1 + (k - 186) % 30};
}

std::string persian_text(const Date& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return persian_digits(text);
}

}  // namespace orvanta::solar_hijri
