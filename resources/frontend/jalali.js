// The Solar Hijri calendar by arithmetic, the page's only calendar
// conversion in either direction. Leap years follow the 33-year cycles
// between the break years of the astronomical calendar (Borkowski's method),
// which matches the Iranian calendar for Solar Hijri years -61 to 3177.

export const MONTHS = ['فروردین', 'اردیبهشت', 'خرداد', 'تیر', 'مرداد', 'شهریور',
  'مهر', 'آبان', 'آذر', 'دی', 'بهمن', 'اسفند'];

const BREAKS = [-61, 9, 38, 199, 426, 686, 756, 818, 1111, 1181, 1210, 1635, 2060, 2097,
  2192, 2262, 2324, 2394, 2456, 3178];
export const FIRST_YEAR = BREAKS[0];
export const LAST_YEAR = BREAKS[BREAKS.length - 1] - 1;

const DAY_MS = 86400000;
const div = (a, b) => Math.trunc(a / b);
const mod = (a, b) => a - Math.trunc(a / b) * b;

// Days since 1970-01-01 of a Gregorian date (month 1-12).
function dayNumber(year, month, day) {
  const t = new Date(0);
  t.setUTCFullYear(year, month - 1, day);
  return Math.round(t.getTime() / DAY_MS);
}

// Days since 1970-01-01 of 1 Farvardin of a Solar Hijri year.
function yearStart(jy) {
  const gy = jy + 621;
  let leapJ = -14;
  let jp = BREAKS[0];
  let jump = 0;
  for (let i = 1; i < BREAKS.length; i += 1) {
    const jm = BREAKS[i];
    jump = jm - jp;
    if (jy < jm) break;
    leapJ += div(jump, 33) * 8 + div(mod(jump, 33), 4);
    jp = jm;
  }
  const n = jy - jp;
  leapJ += div(n, 33) * 8 + div(mod(n, 33) + 3, 4);
  if (mod(jump, 33) === 4 && jump - n === 4) leapJ += 1;
  // Gregorian leap days up to gy, less the 10 days of the Julian switch.
  const leapG = div(gy, 4) - div((div(gy, 100) + 1) * 3, 4) - 150;
  return dayNumber(gy, 3, 20 + leapJ - leapG);
}

const inRange = (jy) => Number.isInteger(jy) && jy >= FIRST_YEAR && jy <= LAST_YEAR;

export const isLeapYear = (jy) => inRange(jy) && jy < LAST_YEAR && yearStart(jy + 1) - yearStart(jy) === 366;

// Days in a month (1-12) of a year: six of 31, five of 30, then Esfand with
// 29, or 30 in a leap year.
export function monthLength(jy, jm) {
  if (jm <= 6) return 31;
  if (jm <= 11) return 30;
  return isLeapYear(jy) ? 30 : 29;
}

// Solar Hijri { year, month, day } of a local date.
export function toJalali(date) {
  const n = dayNumber(date.getFullYear(), date.getMonth() + 1, date.getDate());
  let year = date.getFullYear() - 621;
  let start = yearStart(year);
  if (n < start) {
    year -= 1;
    start = yearStart(year);
  }
  const k = n - start;
  if (k < 186) return { year, month: 1 + Math.floor(k / 31), day: 1 + (k % 31) };
  return { year, month: 7 + Math.floor((k - 186) / 30), day: 1 + ((k - 186) % 30) };
}

// The local date (midnight) of a Solar Hijri day, or null when there is no
// such day (day 31 of Mehr, 30 Esfand of a common year, year out of range).
export function fromJalali(jy, jm, jd) {
  if (!inRange(jy) || !Number.isInteger(jm) || jm < 1 || jm > 12) return null;
  if (!Number.isInteger(jd) || jd < 1 || jd > monthLength(jy, jm)) return null;
  const offset = jm <= 7 ? (jm - 1) * 31 : 186 + (jm - 7) * 30;
  const t = new Date((yearStart(jy) + offset + jd - 1) * DAY_MS);
  const date = new Date(2000, 0, 1);
  date.setFullYear(t.getUTCFullYear(), t.getUTCMonth(), t.getUTCDate());
  return date;
}
