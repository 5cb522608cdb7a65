// Periods of whole days the dashboard can show: a day, a week (starting on the
// chosen weekday), a Solar Hijri month, or a custom range. Dates are local
// Date objects at midnight; keys are "YYYY-MM-DD".

import { dateKey, parseLocal } from './format.js';
import { fromJalali, monthLength, toJalali } from './jalali.js';

export const KINDS = ['day', 'week', 'month', 'range'];
// JavaScript weekday numbers of the week starts the settings allow.
export const WEEK_STARTS = { saturday: 6, sunday: 0, monday: 1 };

export const addDays = (date, n) => new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);
export const startOfDay = (date) => new Date(date.getFullYear(), date.getMonth(), date.getDate());
export const daysBetween = (a, b) => Math.round((startOfDay(b) - startOfDay(a)) / 86400000);

// Solar Hijri year, month and day of a date.
export const persianDate = toJalali;

function monthOf(date) {
  const { year, month } = toJalali(date);
  return { first: fromJalali(year, month, 1), last: fromJalali(year, month, monthLength(year, month)) };
}

function weekOf(date, weekStart) {
  const startDay = WEEK_STARTS[weekStart] ?? WEEK_STARTS.saturday;
  const back = (startOfDay(date).getDay() - startDay + 7) % 7;
  const first = addDays(startOfDay(date), -back);
  return { first, last: addDays(first, 6) };
}

// The period of `kind` holding `anchor`; a range keeps its own ends.
export function periodOf(kind, anchor, weekStart, range) {
  if (kind === 'week') return { kind, ...weekOf(anchor, weekStart) };
  if (kind === 'month') return { kind, ...monthOf(anchor) };
  if (kind === 'range' && range) return { kind, first: startOfDay(range.first), last: startOfDay(range.last) };
  const day = startOfDay(anchor);
  return { kind: 'day', first: day, last: day };
}

// The period before (step -1) or after (step 1) this one.
export function shift(period, step, weekStart) {
  if (period.kind === 'range') {
    const length = daysBetween(period.first, period.last) + 1;
    return { kind: 'range', first: addDays(period.first, step * length), last: addDays(period.last, step * length) };
  }
  const anchor = step < 0 ? addDays(period.first, -1) : addDays(period.last, 1);
  return periodOf(period.kind, anchor, weekStart);
}

// "HH:MM:SS" of a moment, as the program takes a time of day.
const clockKey = (date) => [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');

// What a comparison sets side by side. A period still running (it holds
// `now`) is compared so far: up to this moment against the same stretch of
// the period before, whose corresponding day counts up to the same time of
// day (`until`). When the period before is shorter and has no such day (the
// 31st against a month of 30 days), it counts whole and `until` is null. A
// period in the past counts whole against the whole one before it.
export function comparisonSpans(period, now, weekStart) {
  const previous = shift(period, -1, weekStart);
  if (!contains(period, now)) {
    return { current: { first: period.first, last: period.last }, previous, partial: false, until: null };
  }
  const today = startOfDay(now);
  const used = daysBetween(period.first, today);
  const beyond = used > daysBetween(previous.first, previous.last);
  return {
    current: { first: period.first, last: today },
    previous: { first: previous.first, last: beyond ? previous.last : addDays(previous.first, used) },
    partial: true,
    until: beyond ? null : clockKey(now),
  };
}

export const keyOf = dateKey;
export const dayOfKey = parseLocal;

// Every day key of a period, in order.
export function dayKeys(period) {
  const out = [];
  for (let d = period.first; d <= period.last; d = addDays(d, 1)) out.push(dateKey(d));
  return out;
}

export const contains = (period, date) => startOfDay(date) >= period.first && startOfDay(date) <= period.last;
