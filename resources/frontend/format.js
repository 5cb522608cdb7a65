// Persian formatting: digits, compact durations, Solar Hijri dates. Durations
// in words are built in texts.js, with the rest of the page's texts. Dates
// are converted by jalali.js alone; Intl only names weekdays and digits.

import { MONTHS, toJalali } from './jalali.js';

const LOCALE = 'fa-IR';
const CAL_LOCALE = 'fa-IR-u-ca-persian';

const integerFormat = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 });
const plainFormat = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0, useGrouping: false });
const decimalFormat = new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 1 });
const percentFormat = new Intl.NumberFormat(LOCALE, { style: 'percent', maximumFractionDigits: 0 });
const weekdayName = new Intl.DateTimeFormat(CAL_LOCALE, { weekday: 'long' });
const clockTime = new Intl.DateTimeFormat(CAL_LOCALE, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

export const number = (n) => integerFormat.format(n);
export const plainNumber = (n) => plainFormat.format(n);
export const decimal = (n) => decimalFormat.format(n);
export const percent = (n) => percentFormat.format(n / 100);

// Nearest whole number, exact halves to the even neighbour (as the program
// rounds), so the page and the program never disagree by a minute.
export function roundHalfEven(x) {
  const floor = Math.floor(x);
  const diff = x - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  return floor % 2 === 0 ? floor : floor + 1;
}

// Compact form for tight places (table cells, chart ticks): "۲:۰۵".
export function clockDuration(seconds) {
  const minutes = roundHalfEven(Math.max(0, Number(seconds) || 0) / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return plainNumber(h) + ':' + plainNumber(m).padStart(2, '۰');
}

// "YYYY-MM-DD" of a local date.
export function dateKey(date) {
  const y = String(date.getFullYear()).padStart(4, '0');
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
}

// Parses a date key or a timestamp text ("YYYY-MM-DDTHH:MM:SS[.ffffff]") as
// local time; null when the text has another shape.
export function parseLocal(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/.exec(String(text || ''));
  if (!match) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0'] = match;
  const date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  return Number.isNaN(date.getTime()) ? null : date;
}

export const weekdayText = (date) => weekdayName.format(date);
// "۲۴ آذر"
export function dayMonthText(date) {
  const j = toJalali(date);
  return `${plainNumber(j.day)} ${MONTHS[j.month - 1]}`;
}
// "آذر ۱۴۰۵"
export function monthYearText(date) {
  const j = toJalali(date);
  return `${MONTHS[j.month - 1]} ${plainNumber(j.year)}`;
}
export const yearText = (date) => plainNumber(toJalali(date).year);
// "۲۴ آذر ۱۴۰۵"
export const dayMonthYearText = (date) => `${dayMonthText(date)} ${yearText(date)}`;
// "سه‌شنبه، ۲۴ آذر ۱۴۰۵"
export const longDateText = (date) => `${weekdayText(date)}، ${dayMonthYearText(date)}`;
export const clockText = (date) => clockTime.format(date);

export function timeOfStamp(stamp) {
  const date = parseLocal(stamp);
  return date ? clockText(date) : String(stamp ?? '');
}

export function dateOfStamp(stamp) {
  const date = parseLocal(stamp);
  return date ? dayMonthText(date) : String(stamp ?? "");
}

// Persian and Arabic-Indic digits to ASCII, for what the user types.
export function asciiDigits(text) {
  return String(text ?? '').replace(/[\u06F0-\u06F9\u0660-\u0669]/g, (c) => {
    const code = c.charCodeAt(0);
    return String(code >= 0x06f0 ? code - 0x06f0 : code - 0x0660);
  });
}

// A whole number typed by the user, or null when it is not one.
export function parseWhole(text) {
  const t = asciiDigits(text).trim();
  if (!/^[+-]?\d{1,9}$/.test(t)) return null;
  return Number.parseInt(t, 10);
}

// A time of day typed by the user ("۷:۰۵", "07.05") as "07:05"; "" for an
// empty field, null when it is not a time.
export function parseClock(text) {
  const typed = asciiDigits(text).trim().replace(/[٫.]/, ':');
  if (typed === '') return '';
  const match = /^(\d{1,2}):(\d{2})$/.exec(typed);
  if (!match || Number(match[1]) > 23 || Number(match[2]) > 59) return null;
  return `${match[1].padStart(2, '0')}:${match[2]}`;
}

// A day key as "۲۴ آذر"; "امروز" is left to the caller.
export const dayKeyText = (key) => {
  const date = parseLocal(key);
  return date ? dayMonthText(date) : String(key ?? '');
};
