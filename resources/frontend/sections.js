// Rendering of the dashboard's sections from the bridge's answers. Nothing
// here calls the bridge; app.js loads, these functions draw.

import { el, replaceChildren, $, fillField } from './dom.js';
import * as fmt from './format.js';
import { T, durationText } from './texts.js';
import { colorFor, renderCategoryChart, renderDaysChart } from './charts.js';
import { programName, displayTitle } from './names.js';
import * as P from './period.js';

const categoryLabel = (c) => (c === null || c === undefined || c === '' ? T.none : String(c));
const bdi = (text, cls) => el('bdi', { class: cls || null, dir: 'auto', title: text }, text);

function swatch(category) {
  const s = el('span', { class: 'swatch', 'aria-hidden': 'true' });
  s.style.setProperty('background', colorFor(category));
  return s;
}

const share = (part, total) => (total > 0 ? fmt.roundHalfEven(part / total * 100) : 0);

// --- Period picker ---------------------------------------------------------

export function periodTitle(period, today) {
  const { kind, first, last } = period;
  if (kind === 'day') {
    const text = fmt.longDateText(first);
    return P.daysBetween(first, today) === 0 ? T.todayDate(text) : text;
  }
  if (kind === 'month') return fmt.monthYearText(first);
  // One day names its day once; a range across a new year names both years.
  if (P.daysBetween(first, last) === 0) return fmt.dayMonthYearText(first);
  const sameYear = fmt.yearText(first) === fmt.yearText(last);
  return T.rangeTitle(sameYear ? fmt.dayMonthText(first) : fmt.dayMonthYearText(first), fmt.dayMonthText(last), fmt.yearText(last));
}

export function renderPicker(period, today) {
  for (const button of document.querySelectorAll('.kinds [data-kind]')) {
    const on = button.dataset.kind === period.kind;
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    button.tabIndex = on ? 0 : -1;
    button.textContent = T.kinds[button.dataset.kind];
  }
  $('period-title').textContent = periodTitle(period, today);
  $('period-prev').setAttribute('aria-label', T.previous[period.kind]);
  $('period-prev').title = T.previous[period.kind];
  $('period-next').setAttribute('aria-label', T.next[period.kind]);
  $('period-next').title = T.next[period.kind];
  $('period-next').disabled = period.last >= P.startOfDay(today);
  $('period-today').textContent = T.thisPeriod[period.kind];
  $('period-today').disabled = P.contains(period, today) && period.kind !== 'range';
  const form = $('range-form');
  form.hidden = period.kind !== 'range';
  form.querySelector('label[for=range-first]').textContent = T.rangeFrom;
  form.querySelector('label[for=range-last]').textContent = T.rangeTo;
  form.querySelector('button[type=submit]').textContent = T.rangeApply;
  // A range being typed stays until it is applied or another period is chosen.
  fillField($('range-first'), P.keyOf(period.first));
  fillField($('range-last'), P.keyOf(period.last));
}

// --- Total, categories ------------------------------------------------------

export function renderSummary(period, report, everEmpty) {
  const total = Number(report.total_seconds) || 0;
  // Time spent on two computers at once counts once in the headline; the
  // categories (and their shares) count each computer's time.
  const once = Number(report.counted_once_seconds);
  const overlapped = Number.isFinite(once) && once >= 0 && once < total;
  const shown = overlapped ? once : total;
  const categories = Array.isArray(report.categories) ? report.categories : [];
  // Named by what the period is: today, or a span of days (a week or a
  // month in the past is no longer "this" one).
  const today = P.startOfDay(new Date());
  const isToday = period.first.getTime() === today.getTime() && period.last.getTime() === today.getTime();
  $('total-label').textContent = isToday ? T.totalToday : T.totalPeriod;
  const totalEl = $('period-total');
  totalEl.dataset.seconds = String(shown);
  totalEl.textContent = durationText(shown);
  $('counted-once').hidden = !overlapped;
  $('counted-once').textContent = overlapped ? T.countedOnce : '';
  $('first-run').hidden = !everEmpty;
  $('first-run').textContent = T.firstRun;
  $('period-empty').hidden = categories.length > 0 || everEmpty;
  $('period-empty').textContent = T.emptyPeriod;
  document.querySelector('#sec-period .today-split').hidden = categories.length === 0;
  replaceChildren($('category-legend'), categories.map((r) => el('li', {},
    swatch(r.category),
    bdi(categoryLabel(r.category), 'legend-name'),
    el('span', { class: 'legend-value' }, durationText(r.total_seconds)),
    el('span', { class: 'legend-share muted' }, fmt.percent(share(Number(r.total_seconds) || 0, total))))));
  const canvas = $('category-chart');
  canvas.setAttribute('aria-label', T.doughnutLabel);
  renderCategoryChart(canvas, categories);
}

// --- Days -------------------------------------------------------------------

export function renderDays(period, report, today) {
  const section = $('sec-days');
  section.hidden = period.kind === 'day';
  if (section.hidden) return;
  const keys = P.dayKeys(period);
  const todayKey = P.keyOf(today);
  const long = keys.length > 14;
  const labels = keys.map((key) => {
    const date = P.dayOfKey(key);
    if (long) return fmt.plainNumber(P.persianDate(date).day);
    return [key === todayKey ? T.today : fmt.weekdayText(date), fmt.dayMonthText(date)];
  });
  const rows = Array.isArray(report.days) ? report.days : [];
  const canvas = $('days-chart');
  canvas.setAttribute('aria-label', T.daysLabel);
  renderDaysChart(canvas, keys, labels, rows);
  // The same numbers as a table, reachable by keyboard and screen readers.
  const perDay = new Map();
  for (const r of rows) perDay.set(r.day, (perDay.get(r.day) || 0) + (Number(r.total_seconds) || 0));
  section.querySelector('summary').textContent = T.showTable;
  replaceChildren(section.querySelector('#days-table thead tr'), [el('th', {}, T.dayColumn), el('th', {}, T.totalColumn)]);
  replaceChildren(section.querySelector('#days-table tbody'), keys.map((key) => el('tr', {},
    el('td', {}, fmt.longDateText(P.dayOfKey(key))),
    el('td', { class: 'num' }, durationText(perDay.get(key) || 0)))));
}

// --- Comparison ---------------------------------------------------------------

function changeCell(now, before) {
  if (before === 0) return now > 0 ? el('span', { class: 'change new' }, T.newItem) : el('span', { class: 'change muted' }, T.none);
  const pc = fmt.roundHalfEven((now - before) / before * 100);
  if (pc > 0) return el('span', { class: 'change up', title: T.more }, el('span', { 'aria-hidden': 'true' }, '▲ '), el('span', { class: 'visually-hidden' }, T.more + ' '), fmt.percent(pc));
  if (pc < 0) return el('span', { class: 'change down', title: T.less }, el('span', { 'aria-hidden': 'true' }, '▼ '), el('span', { class: 'visually-hidden' }, T.less + ' '), fmt.percent(-pc));
  return el('span', { class: 'change muted' }, T.unchanged);
}

// current and previous: [{category, total_seconds}] of the two spans.
export function renderComparison(period, spans, current, previous) {
  $('compare-head').textContent = T.compareHead[period.kind];
  $('compare-note').textContent = !spans.partial ? '' : spans.until ? T.compareSoFar[period.kind] : T.compareWholeBefore;
  const ths = document.querySelectorAll('#compare-table thead th');
  T.compareColumns.forEach((text, i) => { ths[i].textContent = text; });
  const both = new Map();
  for (const r of current) both.set(r.category, [Number(r.total_seconds) || 0, 0]);
  for (const r of previous) {
    const entry = both.get(r.category) || [0, 0];
    entry[1] = Number(r.total_seconds) || 0;
    both.set(r.category, entry);
  }
  const rows = [...both.entries()].sort((a, b) => b[1][0] - a[1][0] || b[1][1] - a[1][1]);
  $('compare-empty').hidden = rows.length > 0;
  $('compare-empty').textContent = T.compareEmpty;
  $('compare-table').hidden = rows.length === 0;
  replaceChildren(document.querySelector('#compare-table tbody'), rows.map(([category, [now, before]]) => el('tr', {},
    el('td', {}, swatch(category), ' ', bdi(categoryLabel(category))),
    el('td', { class: 'num' }, durationText(now)),
    el('td', { class: 'num muted' }, durationText(before)),
    el('td', { class: 'num' }, changeCell(now, before)))));
}

// --- Programs and titles --------------------------------------------------------

export function renderPrograms(report) {
  $('programs-head').textContent = T.programsHead;
  const total = Number(report.total_seconds) || 0;
  const programs = Array.isArray(report.programs) ? report.programs : [];
  $('programs-empty').hidden = programs.length > 0;
  $('programs-empty').textContent = T.programsEmpty;
  const hidden = (Number(report.program_count) || 0) - programs.length;
  $('programs-more').textContent = hidden > 0 ? T.otherPrograms(hidden) : '';
  replaceChildren($('programs-list'), programs.map((p) => {
    const name = programName(p.process_name);
    const titles = Array.isArray(p.titles) ? p.titles : [];
    return el('li', { class: 'program' },
      el('div', { class: 'program-head' },
        bdi(name, 'program-name'),
        el('span', { class: 'program-time' }, durationText(p.total_seconds)),
        el('span', { class: 'muted small program-share' }, fmt.percent(share(Number(p.total_seconds) || 0, total)))),
      el('ul', { class: 'titles' }, ...titles.map((t) => {
        const raw = t.window_title === null || t.window_title === undefined ? '' : String(t.window_title);
        const shown = raw ? displayTitle(raw) : T.untitled;
        return el('li', {},
          el('bdi', { class: raw ? 'title-text' : 'title-text muted', dir: 'auto', title: raw || null }, shown),
          el('span', { class: 'muted small' }, durationText(t.total_seconds)));
      })));
  }));
}

// --- Timeline -------------------------------------------------------------------

const DAY_SECONDS = 86400;

function secondsOfDay(stamp) {
  const m = /T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?/.exec(String(stamp || ''));
  if (!m) return null;
  return Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]) + (m[4] ? Number('0.' + m[4]) : 0);
}

const clockOf = (secs) => {
  const whole = Math.min(DAY_SECONDS, Math.round(secs));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  return fmt.plainNumber(h).padStart(2, '۰') + ':' + fmt.plainNumber(m).padStart(2, '۰');
};

// `nameOf` names another computer by its id; rows recorded here carry none.
// Rows of several computers are drawn in a lane each, this computer's first.
export function renderTimeline(period, segments, nameOf = String) {
  const section = $('sec-timeline');
  section.hidden = period.kind !== 'day';
  if (section.hidden) return;
  $('timeline-head').textContent = T.timelineHead;
  const track = $('timeline-track');
  track.setAttribute('aria-label', T.timelineLabel);
  const list = Array.isArray(segments) ? segments : [];
  $('timeline-empty').hidden = list.length > 0;
  $('timeline-empty').textContent = T.timelineEmpty;
  const lanes = [...new Set(list.map((s) => s.device || ''))].sort((a, b) => (a === '' ? -1 : b === '' ? 1 : 0));
  const blocks = [];
  for (const s of list) {
    const start = secondsOfDay(s.started_at);
    if (start === null) continue;
    const end = Math.min(DAY_SECONDS, start + Math.max(0, Number(s.duration_seconds) || 0));
    const title = s.window_title === null || s.window_title === undefined ? '' : displayTitle(s.window_title);
    const computer = s.device ? nameOf(s.device) : '';
    const label = T.timelineBlock(programName(s.process_name), title, clockOf(start), clockOf(end)) +
      (computer ? '؛ ' + T.timelineOn(computer) + '؛ ' + T.timelineFixThere : '');
    const block = el('div', {
      class: 'block', role: 'listitem', tabindex: '-1', 'aria-label': label,
      dataset: { category: categoryLabel(s.category), program: programName(s.process_name), title, from: clockOf(start), to: clockOf(end),
        ...(s.device ? { device: s.device, computer } : {}) },
    });
    if (lanes.length > 1) {
      block.style.setProperty('--lane', String(lanes.indexOf(s.device || '')));
      block.style.setProperty('--lanes', String(lanes.length));
    }
    block.style.setProperty('inset-inline-start', (start / DAY_SECONDS * 100).toFixed(4) + '%');
    block.style.setProperty('width', Math.max(0.05, (end - start) / DAY_SECONDS * 100).toFixed(4) + '%');
    block.style.setProperty('background', colorFor(s.category));
    blocks.push(block);
  }
  replaceChildren(track, blocks);
  if (lanes.length > 1) track.dataset.lanes = String(lanes.length);
  else delete track.dataset.lanes;
  $('timeline-lanes').hidden = lanes.length < 2;
  $('timeline-lanes').textContent = lanes.length < 2 ? ''
    : T.timelineLanes(lanes.map((d) => (d ? '«' + nameOf(d) + '»' : T.thisComputer)));
  const axis = section.querySelector('.timeline-axis');
  if (!axis.childElementCount) {
    for (let h = 0; h <= 24; h += 3) {
      const tick = el('span', {}, fmt.plainNumber(h));
      tick.style.setProperty('inset-inline-start', (h / 24 * 100) + '%');
      axis.append(tick);
    }
  }
}

// Shows the hovered or focused block's program, title and times.
export function showTimelineTip(block) {
  const tip = $('timeline-tip');
  if (!block) {
    tip.hidden = true;
    return;
  }
  const { program, title, from, to, category, computer } = block.dataset;
  replaceChildren(tip, [
    el('strong', {}, bdi(program)),
    title ? el('span', { class: 'tip-title' }, bdi(title)) : null,
    el('span', { class: 'muted small' }, T.timelineTipTimes(from, to), bdi(category)),
    computer ? el('span', { class: 'tip-device' }, T.timelineOn(computer)) : null,
    computer ? el('span', { class: 'muted small' }, T.timelineFixThere) : null,
  ]);
  tip.hidden = false;
  const track = $('timeline-track');
  const box = track.getBoundingClientRect();
  const b = block.getBoundingClientRect();
  const center = Math.min(Math.max(b.left + b.width / 2 - box.left, 120), Math.max(120, box.width - 120));
  tip.style.setProperty('left', center + 'px');
}

// --- Goals ------------------------------------------------------------------------

// `alerts` are the stored alert choices: each goal's bell shows whether its
// kind (limits, goals met) is said, and onAlert turns that kind on or off.
export function renderGoals(rows, onEdit, onRemove, alerts = {}, onAlert = null) {
  $('goals-head').textContent = T.goalsHead;
  const list = Array.isArray(rows) ? rows : [];
  $('goals-empty').hidden = list.length > 0;
  $('goals-empty').textContent = T.goalsEmpty;
  replaceChildren($('goals-list'), list.map((g) => {
    const kind = g.kind === 'at_most' ? 'at_most' : 'at_least';
    const done = Number(g.done_minutes) || 0;
    const target = Number(g.target_minutes) || 0;
    const pct = target > 0 ? Math.max(0, Math.min(100, fmt.roundHalfEven(done / target * 100))) : 0;
    const fill = el('span', { class: 'fill' });
    fill.style.setProperty('width', pct + '%');
    if (g.state !== 'over') fill.style.setProperty('background', colorFor(g.category));
    const name = categoryLabel(g.category);
    const bar = el('div', {
      class: 'bar', role: 'progressbar', 'aria-label': T.goalKinds[kind] + ' ' + name,
      'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(pct),
    }, fill);
    const edit = el('button', { type: 'button', class: 'ghost small-btn', 'aria-label': T.goalEditOf(name) }, T.goalEdit);
    edit.addEventListener('click', () => onEdit(g));
    const remove = el('button', { type: 'button', class: 'ghost small-btn danger', 'aria-label': T.goalRemoveOf(name) }, T.goalRemove);
    remove.addEventListener('click', () => onRemove(remove, g));
    const alertOn = (kind === 'at_most' ? alerts.limit_reached : alerts.goal_met) === true;
    const bell = el('button', {
      type: 'button', class: 'ghost small-btn bell', 'aria-pressed': String(alertOn), 'aria-label': T.goalAlertOf(kind, name),
    }, T.goalAlert[kind]);
    if (onAlert) bell.addEventListener('click', () => onAlert(bell, kind));
    const stateText = T.goalStates[g.state] || '';
    return el('li', { class: 'goal', tabindex: '-1', dataset: { state: String(g.state || ''), kind, category: String(g.category ?? '') } },
      el('div', { class: 'goal-head' },
        el('span', { class: 'goal-name' }, el('span', { class: 'goal-kind muted small' }, T.goalKinds[kind] + ' '), bdi(name)),
        el('span', { class: 'goal-figures muted small' }, T.goalFigures(done, target)),
        el('span', { class: 'goal-state' }, stateText),
        el('span', { class: 'goal-actions' }, bell, edit, remove)),
      bar);
  }));
}

export { categoryLabel, bdi };
