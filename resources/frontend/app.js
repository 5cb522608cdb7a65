// The dashboard: holds the chosen period, loads every section through the
// bridge for it, and wires the controls. Rendering lives in sections.js, the
// edits in actions.js, the texts in texts.js.

import { call } from './bridge.js';
import { el, replaceChildren, $, busy, fillField, fieldsSaved, changed } from './dom.js';
import * as fmt from './format.js';
import { T, failText, persianDigits } from './texts.js';
import * as P from './period.js';
import * as S from './sections.js';
import { colorFor, rerenderCharts, setCustomColors, DEFAULT_COLORS } from './charts.js';
import { wireForms, wireSummary, wireExport, rowAction, toast, saveColor } from './actions.js';
import { forOtherSystem, friendlyName, loadEditCards, loadPrivacy, loadSummaryPreview, wireEditCards } from './edit_cards.js';
import { deviceName, loadSync, namesKey, wireSync } from './sync.js';

const REFRESH_MS = 30000;

const state = {
  kind: 'day',
  anchor: new Date(),
  range: null,
  weekStart: 'saturday',
  categories: [],
  colors: null,  // the custom colours as last read (the same object while unchanged)
  todaySeconds: null,
  thresholdMinutes: null,
  // Weekday numbers (0 = Sunday) that neither count for the streak nor break it.
  restDays: [5],
  // When the user's day starts: "pause until tomorrow" ends then.
  dayStartsAt: '06:00',
  // The alert choices as stored (get_settings' alerts).
  alerts: {},
};

const currentPeriod = () => P.periodOf(state.kind, state.anchor, state.weekStart, state.range);

function sectionError(sectionId, err) {
  const box = document.querySelector('#' + sectionId + ' .section-error');
  if (!box) return;
  box.textContent = err ? T.sectionFailed((err && err.message) || T.unknownError) : '';
  box.hidden = !err;
}

async function guardSection(sectionId, loader) {
  try {
    await loader();
    sectionError(sectionId, null);
  } catch (err) {
    sectionError(sectionId, err);
  }
}

// --- Period sections ----------------------------------------------------------

// The shown period and the spans it is compared over, as of now; the key
// names what is asked for (the time of day of a partial comparison aside).
function periodNow() {
  const today = new Date();
  const period = currentPeriod();
  const spans = P.comparisonSpans(period, today, state.weekStart);
  const key = [period.kind, P.keyOf(period.first), P.keyOf(period.last), P.keyOf(today),
    P.keyOf(spans.current.first), P.keyOf(spans.current.last),
    P.keyOf(spans.previous.first), P.keyOf(spans.previous.last)].join();
  return { today, period, spans, key };
}

// Asks for the shown period's reads, all at once so they travel as one batch
// (at a refresh's start, in the same batch as the settings); each section
// still waits for (and reports a failure of) its own.
function askPeriod() {
  const { today, period, spans, key } = periodNow();
  const first = P.keyOf(period.first);
  const last = P.keyOf(period.last);
  const early = (promise) => {
    promise.catch(() => {});  // awaited in loadPeriod; a failure shows in its section
    return promise;
  };
  return {
    today,
    period,
    spans,
    key,
    reportCall: early(call('get_period_report', first, last)),
    timelineCall: early(period.kind === 'day' ? call('get_day_timeline', first) : Promise.resolve([])),
    // The period before up to the same moment: its corresponding day counts
    // up to this time of day. The shown period's own rows end now.
    previousCall: early(spans.until
      ? call('get_period_categories_until', P.keyOf(spans.previous.first), P.keyOf(spans.previous.last), spans.until)
      : call('get_period_categories', P.keyOf(spans.previous.first), P.keyOf(spans.previous.last))),
    currentCall: P.daysBetween(spans.current.last, period.last) === 0
      ? null
      : early(call('get_period_categories', P.keyOf(spans.current.first), P.keyOf(spans.current.last))),
  };
}

// Draws the period's sections from reads asked for before; asks again when
// the settings read since then moved the period (another week start).
async function loadPeriod(asked) {
  if (!asked || asked.key !== periodNow().key) asked = askPeriod();
  const { today, period, spans, reportCall, timelineCall, previousCall, currentCall } = asked;
  S.renderPicker(period, today);
  const first = P.keyOf(period.first);
  const last = P.keyOf(period.last);
  const report = await reportCall;
  noteStart('report');
  const shape = [period.kind, first, last, P.keyOf(today), state.categories, state.colors];
  if (changed('period', ...shape, report)) {
    // The first run: nothing recorded in the shown period nor in any category.
    const everEmpty = (Number(report.total_seconds) || 0) === 0 && state.categories.length === 0;
    S.renderSummary(period, report, everEmpty);
    S.renderDays(period, report, today);
    S.renderPrograms(report);
    noteFirstDataDrawn();
  }
  await guardSection('sec-timeline', async () => {
    const segments = await timelineCall;
    if (changed('timeline', ...shape, namesKey(), segments)) S.renderTimeline(period, segments, deviceName);
  });
  await guardSection('sec-compare', async () => {
    const current = currentCall ? await currentCall : report.categories || [];
    S.renderComparison(period, spans, current, await previousCall);
  });
}

// --- Other sections ------------------------------------------------------------

function renderStreakToday() {
  const box = $('streak-today');
  if (state.todaySeconds === null || !state.thresholdMinutes) {
    box.hidden = true;
    return;
  }
  const done = fmt.roundHalfEven(state.todaySeconds / 60);
  const pct = Math.min(100, fmt.roundHalfEven(done / state.thresholdMinutes * 100));
  if (state.restDays.includes(new Date().getDay())) $('streak-today-text').textContent = T.streakRestToday;
  else $('streak-today-text').textContent = done >= state.thresholdMinutes
    ? T.streakReached(done, state.thresholdMinutes) : T.streakProgress(done, state.thresholdMinutes);
  const bar = box.querySelector('.bar');
  bar.setAttribute('aria-valuenow', String(pct));
  bar.querySelector('.fill').style.setProperty('width', pct + '%');
  box.hidden = false;
}

async function loadStreak() {
  const [result, todayRows] = await Promise.all([call('get_streak'), call('get_today_summary')]);
  if (!changed('streak', result, todayRows, state.restDays, P.keyOf(new Date()))) return;
  state.todaySeconds = (Array.isArray(todayRows) ? todayRows : []).reduce((s, r) => s + (Number(r.total_seconds) || 0), 0);
  $('streak-days').textContent = fmt.number(Number(result.streak) || 0);
  const threshold = Number(result.threshold_minutes) || 0;
  state.thresholdMinutes = threshold;
  renderStreakToday();
  $('streak-caption').textContent = state.restDays.length === 7 ? T.restDaysAll : T.streakCaption(threshold);
  const input = $('streak-threshold');
  fillField(input, fmt.plainNumber(threshold));
}

function editGoal(g) {
  $('goal-kind').value = g.kind === 'at_most' ? 'at_most' : 'at_least';
  $('goal-category').value = String(g.category ?? '');
  $('goal-minutes').value = fmt.plainNumber(Number(g.target_minutes) || 0);
  $('goal-minutes').focus();
}

async function loadGoals() {
  const rows = await call('get_goals_progress');
  if (!changed('goals', rows, state.colors, state.alerts)) return;
  S.renderGoals(rows, editGoal, (button, g) =>
    rowAction(button, 'remove_goal', g.category, T.goalRemoved(S.categoryLabel(g.category)), 'info', refresh),
  state.alerts || {}, toggleGoalAlert);
  for (const option of $('goal-kind').options) option.textContent = T.goalKinds[option.value];
}

async function reopenTask(t) {
  try {
    const result = await call('reopen_task', t.id);
    if (result && result.status === 'success') toast(T.taskReopened(String(t.name ?? '')), 'info');
  } catch (err) {
    toast(failText(err), 'error');
  }
  refresh();
}

async function loadTasks() {
  const [rows, finishedRows] = await Promise.all([call('get_tasks'), call('get_finished_tasks')]);
  if (!changed('tasks', rows, finishedRows)) return;
  const list = Array.isArray(rows) ? rows : [];
  $('tasks-empty').hidden = list.length > 0;
  $('tasks-empty').textContent = T.tasksEmpty;
  replaceChildren($('tasks-list'), list.map((t) => {
    const name = String(t.name ?? '');
    const done = el('button', { type: 'button', class: 'check', title: T.taskDone, 'aria-label': T.taskDoneOf(name) }, '✓');
    // Ticking is undone from the notice it leaves, or from the finished list.
    done.addEventListener('click', () => rowAction(done, 'complete_task', t.id, T.taskDoneToast(name), 'success', refresh,
      { label: T.taskReopen, run: () => reopenTask(t) }));
    return el('li', {},
      done,
      S.bdi(name, 'task-name'),
      el('span', { class: 'chip' }, S.bdi(S.categoryLabel(t.category))),
      el('span', { class: 'muted small task-date' }, fmt.dateOfStamp(t.created_at)));
  }));
  const finished = Array.isArray(finishedRows) ? finishedRows : [];
  $('tasks-finished').hidden = finished.length === 0;
  replaceChildren($('finished-list'), finished.map((t) => {
    const name = String(t.name ?? '');
    const back = el('button', { type: 'button', class: 'ghost small-btn', 'aria-label': T.taskReopenOf(name) }, T.taskReopen);
    back.addEventListener('click', () => busy(back, () => reopenTask(t)));
    return el('li', {}, S.bdi(name, 'task-name'), el('span', { class: 'chip' }, S.bdi(S.categoryLabel(t.category))), back);
  }));
}

// Every category the user can pick: recorded ones, the rules' and the shipped
// colours' names, without duplicates.
function knownCategories(recorded, rules) {
  const all = new Set(recorded);
  for (const c of Object.values(rules || {})) if (typeof c === 'string' && c.trim()) all.add(c);
  all.delete(T.uncategorised);
  return [...all].sort((a, b) => a.localeCompare(b, 'fa'));
}

function fillSelect(select, options, first) {
  const chosen = select.value;
  replaceChildren(select, [first, ...options.map((c) => el('option', { value: c }, c))].filter(Boolean));
  if ([...select.options].some((o) => o.value === chosen)) select.value = chosen;
}

async function loadCategoriesAndRules() {
  const [recorded, rules] = await Promise.all([call('get_categories'), call('get_category_rules')]);
  if (!changed('categories', recorded, rules, state.colors)) return;
  state.categories = Array.isArray(recorded) ? recorded.map(String) : [];
  const known = knownCategories(state.categories, rules);
  replaceChildren($('known-categories'), known.map((c) => el('option', { value: c })));
  fillSelect($('task-category'), known, el('option', { value: '' }, T.uncategorised));
  fillSelect($('goal-category'), known, el('option', { value: '' }, '—'));
  renderColors(known);

  ruleEntries = rules && typeof rules === 'object' ? Object.entries(rules) : [];
  ruleEntries.sort((a, b) => a[0].localeCompare(b[0]));
  renderRules();
}

function ruleRow(proc, cat) {
  const remove = el('button', { type: 'button', class: 'ghost small-btn danger', 'aria-label': T.ruleRemoveOf(proc) }, T.ruleRemove);
  remove.addEventListener('click', () => rowAction(remove, 'remove_category_rule', proc, T.ruleRemoved(proc), 'info', refresh));
  const friendly = friendlyName(proc);
  return el('tr', {},
    el('td', { title: proc }, friendly ? el('span', {}, friendly, ' ') : null,
      el('bdi', { dir: 'ltr', class: friendly ? 'mono muted small' : 'mono' }, proc)),
    el('td', {}, S.bdi(String(cat ?? ''))),
    el('td', { class: 'actions' }, remove));
}

let ruleEntries = [];

// The rules matching the search (program, friendly name or category); the
// other system's programs are kept apart in a folded list.
function renderRules() {
  const needle = $('rules-search').value.trim().toLowerCase();
  const matches = ([proc, cat]) => !needle || proc.toLowerCase().includes(needle) ||
    String(cat ?? '').toLowerCase().includes(needle) || (friendlyName(proc) || '').toLowerCase().includes(needle);
  const shown = ruleEntries.filter((e) => !forOtherSystem(e[0]) && matches(e));
  const other = ruleEntries.filter((e) => forOtherSystem(e[0]) && matches(e));
  $('rules-empty').hidden = ruleEntries.length > 0;
  $('rules-no-match').hidden = ruleEntries.length === 0 || shown.length + other.length > 0;
  $('rules-details').hidden = shown.length === 0;
  $('rules-summary').textContent = T.rulesCount(shown.length);
  replaceChildren(document.querySelector('#rules-table tbody'), shown.map(([proc, cat]) => ruleRow(proc, cat)));
  $('rules-other').hidden = other.length === 0;
  $('rules-other-summary').textContent = T.rulesOther(other.length);
  replaceChildren(document.querySelector('#rules-other-table tbody'), other.map(([proc, cat]) => ruleRow(proc, cat)));
}

function renderColors(known) {
  const names = [...new Set([...Object.keys(DEFAULT_COLORS), ...known])];
  replaceChildren($('colors-list'), names.map((name) => {
    const input = el('input', { type: 'color', value: colorFor(name), 'aria-label': T.colorOf(name) });
    input.addEventListener('change', () => saveColor(name, input.value, refresh));
    const reset = el('button', { type: 'button', class: 'ghost small-btn', 'aria-label': T.colorReset + ': ' + name }, T.colorReset);
    reset.addEventListener('click', () => saveColor(name, '', refresh));
    return el('li', {}, input, S.bdi(name, 'color-name'), reset);
  }));
}

// The alert choices as stored; a field the user is editing keeps its text.
function fillAlerts(stored) {
  const a = stored && typeof stored === 'object' ? stored : {};
  state.alerts = a;
  const time = (t) => (typeof t === 'string' && /^\d\d:\d\d$/.test(t) ? persianDigits(t) : '');
  fillField($('alert-limit'), a.limit_reached === true);
  fillField($('alert-near'), a.limit_near === true);
  fillField($('alert-goal'), a.goal_met === true);
  fillField($('alert-break'), a.break_reminder === true);
  fillField($('alert-break-minutes'), fmt.plainNumber(Number(a.break_minutes) || 50));
  fillField($('alert-summary'), Boolean(time(a.summary_at)));
  fillField($('alert-summary-at'), time(a.summary_at) || persianDigits('18:00'));
  fillField($('alert-quiet-from'), time(a.quiet_from));
  fillField($('alert-quiet-to'), time(a.quiet_to));
}

// A goal's bell turns its kind of alert (limits or goals met) on or off.
async function toggleGoalAlert(button, kind) {
  const key = kind === 'at_most' ? 'limit_reached' : 'goal_met';
  const on = !(state.alerts && state.alerts[key] === true);
  await busy(button, async () => {
    try {
      const result = await call('set_alerts', { ...(state.alerts || {}), [key]: on });
      if (result && result.alerts) state.alerts = result.alerts;
      toast(T.goalAlertChanged(kind, on), 'success');
    } catch (err) {
      toast(failText(err), 'error');
    }
  });
  refresh();
}

// A notice's "show" brings the dashboard forward: its goal is scrolled into
// view and marked for a moment (the day's summary shows the goals card).
async function showAskedGoal() {
  let answer;
  try {
    answer = await call('take_goal_to_show');
  } catch {
    return;
  }
  if (!answer || typeof answer.category !== 'string') return;
  const row = [...document.querySelectorAll('#goals-list li.goal')].find((li) => li.dataset.category === answer.category);
  const target = row || $('sec-goals');
  target.scrollIntoView({ block: 'center' });
  target.classList.remove('asked');
  void target.offsetWidth;  // restarts the mark's fade when asked again
  target.classList.add('asked');
  if (row) row.focus({ preventScroll: true });
}

async function loadSettings() {
  const s = await call('get_settings');
  if (!changed('settings', s)) return;
  state.colors = s.category_colors;
  setCustomColors(s.category_colors);
  if (typeof s.week_start === 'string' && s.week_start in P.WEEK_STARTS) state.weekStart = s.week_start;
  if (Array.isArray(s.rest_days)) state.restDays = s.rest_days.map(Number).filter((d) => Number.isInteger(d) && d >= 0 && d <= 6);
  for (const box of $('rest-days').querySelectorAll('input[type=checkbox]')) fillField(box, state.restDays.includes(Number(box.value)));
  fillField($('week-start'), state.weekStart);
  fillField($('poll-interval'), fmt.plainNumber(Number(s.poll_interval) || 0));
  fillField($('idle-threshold'), fmt.plainNumber(Number(s.idle_threshold_minutes) || 0));
  if (typeof s.day_starts_at === 'string' && /^\d\d:\d\d$/.test(s.day_starts_at)) state.dayStartsAt = s.day_starts_at;
  fillField($('day-start'), persianDigits(state.dayStartsAt || '06:00'));
  fillField($('startup-toggle'), Boolean(s.run_on_startup));
  fillAlerts(s.alerts);
  const badge = $('key-state');
  badge.dataset.present = s.has_api_key ? 'yes' : 'no';
  badge.textContent = s.has_api_key ? T.keyPresent : T.keyAbsent;
  $('key-clear').hidden = !s.has_api_key;
  $('ai-needs-key').hidden = Boolean(s.has_api_key);
  const model = s.openrouter_model ? String(s.openrouter_model) : '';
  const line = $('model-line');
  if (model) replaceChildren(line, [T.model, el('bdi', { dir: 'ltr' }, model)]);
  else line.textContent = '';
  replaceChildren($('data-line'), s.data_dir ? [T.dataFolder, el('bdi', { dir: 'ltr', class: 'mono' }, String(s.data_dir))] : []);
  const other = $('data-other');
  other.hidden = !s.other_data_dir;
  replaceChildren(other, s.other_data_dir
    ? [T.otherDatabase, el('bdi', { dir: 'ltr', class: 'mono' }, String(s.other_data_dir)), T.otherDatabaseLeft]
    : []);
}

// What keeps the record from being complete, above the sections, one line
// each; a broken settings file can be reset from here.
async function loadProblems() {
  let problems = [];
  try {
    const answer = await call('get_tracking_problems');
    if (Array.isArray(answer)) problems = answer;
  } catch (err) {
    problems = [{ kind: 'unknown', message: T.problemsUnknown(failText(err)) }];
  }
  const box = $('tracking-problems');
  box.querySelector('h2').textContent = T.problemsTitle;
  replaceChildren(box.querySelector('ul'),
    problems.map((p) => el('li', { id: 'problem-' + String(p.kind), 'data-kind': String(p.kind) }, String(p.message ?? ''))));
  const reset = $('settings-reset');
  reset.textContent = T.settingsReset;
  reset.hidden = !problems.some((p) => p.kind === 'settings_broken');
  box.hidden = problems.length === 0;
}

// --- Tracking control --------------------------------------------------------------

// "Until tomorrow" ends when the user's day starts (day_starts_at): the next
// such moment after now. Tracking then resumes, and records nothing until the
// user's first input, as after any time away.
function dayStartAfter(now) {
  const [h, m] = String(state.dayStartsAt || '06:00').split(':').map(Number);
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate(), h || 0, m || 0);
  return start > now ? start : new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, h || 0, m || 0);
}

function minutesTillDayStart(now) {
  return Math.max(1, Math.ceil((dayStartAfter(now) - now) / 60000));
}

function renderTracking(status) {
  const pill = $('tracking-state');
  const text = pill.querySelector('.pill-text');
  const on = Boolean(status && status.tracking);
  const left = Number(status && status.pause_seconds_left) || 0;
  pill.dataset.state = on ? 'on' : 'off';
  if (on) text.textContent = T.trackingOn;
  else if (left > 0) {
    const until = new Date(Date.now() + left * 1000);
    const morning = Math.abs(until - dayStartAfter(new Date())) < 90 * 1000 && left > 3 * 3600;
    text.textContent = morning ? T.trackingPausedTillMorning : T.trackingPaused(fmt.clockText(until));
  }
  else text.textContent = T.trackingOff;
  pill.title = T.trackingMenu;
  const menu = $('tracking-menu');
  menu.querySelector('[data-track=toggle]').textContent = on ? T.stop : T.start;
  menu.querySelector('[data-track="15"]').textContent = T.pause15;
  menu.querySelector('[data-track="60"]').textContent = T.pause60;
  menu.querySelector('[data-track=tomorrow]').textContent = T.pauseTomorrow;
}

async function loadTracking() {
  try {
    renderTracking(await call('get_tracking_status'));
  } catch (err) {
    const pill = $('tracking-state');
    pill.dataset.state = 'unknown';
    pill.querySelector('.pill-text').textContent = T.trackingUnknown;
    pill.title = failText(err);
  }
}

function wireTracking() {
  const pill = $('tracking-state');
  const menu = $('tracking-menu');
  const setOpen = (open) => {
    menu.hidden = !open;
    pill.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (open) menu.querySelector('button').focus();
  };
  pill.addEventListener('click', () => setOpen(menu.hidden));
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      setOpen(false);
      pill.focus();
    }
  });
  document.addEventListener('click', (e) => {
    if (!menu.hidden && !e.target.closest('.tracking')) setOpen(false);
  });
  for (const button of menu.querySelectorAll('[data-track]')) {
    button.addEventListener('click', async () => {
      const what = button.dataset.track;
      await busy(button, async () => {
        try {
          let status;
          if (what === 'toggle') status = await call('set_tracking', pill.dataset.state !== 'on');
          else {
            let minutes = Number(what);
            if (what === 'tomorrow') minutes = minutesTillDayStart(new Date());
            status = await call('pause_tracking', minutes);
          }
          renderTracking(status);
        } catch (err) {
          toast(failText(err), 'error');
        }
      });
      setOpen(false);
      pill.focus();
    });
  }
}

// --- Period picker -------------------------------------------------------------------

function setKind(kind) {
  periodChosen();
  const period = currentPeriod();
  if (kind === 'range' && state.kind !== 'range') state.range = { first: period.first, last: period.last };
  state.kind = kind;
  if (kind !== 'range') state.anchor = P.contains(period, new Date()) ? new Date() : period.first;
  refresh();
}

// Another period was chosen: the range fields show it, whatever was typed.
function periodChosen() {
  fieldsSaved($('range-first'), $('range-last'));
}

function step(direction) {
  periodChosen();
  const next = P.shift(currentPeriod(), direction, state.weekStart);
  if (state.kind === 'range') state.range = { first: next.first, last: next.last };
  else state.anchor = next.first;
  refresh();
}

function wirePicker() {
  const kinds = [...document.querySelectorAll('.kinds [data-kind]')];
  for (const button of kinds) {
    button.addEventListener('click', () => setKind(button.dataset.kind));
    // A radio group: the arrow keys move the choice (right-to-left order).
    button.addEventListener('keydown', (e) => {
      const i = kinds.indexOf(button);
      let to = null;
      if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') to = kinds[(i + 1) % kinds.length];
      if (e.key === 'ArrowRight' || e.key === 'ArrowUp') to = kinds[(i - 1 + kinds.length) % kinds.length];
      if (!to) return;
      e.preventDefault();
      setKind(to.dataset.kind);
      to.focus();
    });
  }
  $('period-prev').addEventListener('click', () => step(-1));
  $('period-next').addEventListener('click', () => step(1));
  $('period-today').addEventListener('click', () => {
    periodChosen();
    state.anchor = new Date();
    if (state.kind === 'range') state.kind = 'day';
    refresh();
  });
  $('range-form').addEventListener('submit', (e) => {
    e.preventDefault();
    // A field that holds no real day shows its own message (checked last to
    // first, so the focus lands on the first such field).
    if ([$('range-last'), $('range-first')].map((f) => f.reportValidity()).includes(false)) {
      $('range-form').querySelector('.form-msg').textContent = '';
      return;
    }
    const first = P.dayOfKey($('range-first').value);
    const last = P.dayOfKey($('range-last').value);
    const msg = $('range-form').querySelector('.form-msg');
    if (!first || !last || last < first || P.daysBetween(first, last) >= 3660) {
      msg.textContent = T.rangeInvalid;
      msg.dataset.kind = 'error';
      return;
    }
    msg.textContent = '';
    periodChosen();
    state.range = { first, last };
    refresh();
  });
}

// The timeline is one tab stop; the arrow keys move between its blocks.
function wireTimeline() {
  const track = $('timeline-track');
  const blocks = () => [...track.querySelectorAll('.block')];
  const focusBlock = (block) => {
    if (!block) return;
    for (const b of blocks()) b.tabIndex = -1;
    block.tabIndex = 0;
    block.focus();
  };
  track.addEventListener('keydown', (e) => {
    const all = blocks();
    if (!all.length) return;
    const i = all.indexOf(document.activeElement);
    // Later times lie to the left in a right-to-left page.
    const moves = { ArrowLeft: 1, ArrowRight: -1, ArrowDown: 1, ArrowUp: -1 };
    if (e.key in moves) {
      e.preventDefault();
      focusBlock(all[Math.min(all.length - 1, Math.max(0, (i < 0 ? -1 : i) + moves[e.key]))] || all[0]);
    } else if (e.key === 'Home') {
      e.preventDefault();
      focusBlock(all[0]);
    } else if (e.key === 'End') {
      e.preventDefault();
      focusBlock(all[all.length - 1]);
    }
  });
  track.addEventListener('focusin', (e) => S.showTimelineTip(e.target.closest('.block')));
  track.addEventListener('focusout', () => S.showTimelineTip(null));
  track.addEventListener('mouseover', (e) => S.showTimelineTip(e.target.closest('.block')));
  track.addEventListener('mouseleave', () => S.showTimelineTip(null));
}

// --- Refresh ------------------------------------------------------------------------

let refreshing = null;
let refreshAgain = false;

// Tells the program, once, when the first figures have been painted (the
// task after the frame that drew them), for its start-up trace.
// The page's own moments on the way go with it: the page's file read, its
// document parsed, its scripts running, its first answers and its frame.
let firstDataNoted = false;
const startMoments = {};
function noteStart(step) {
  if (!firstDataNoted && !(step in startMoments)) startMoments[step] = Date.now();
}
function noteFirstDataDrawn() {
  if (firstDataNoted) return;
  noteStart('rendered');
  firstDataNoted = true;
  requestAnimationFrame(() => {
    startMoments.frame = Date.now();
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) {
      startMoments.file = Math.round(performance.timeOrigin + nav.responseEnd);
      startMoments.parsed = Math.round(performance.timeOrigin + nav.domInteractive);
    }
    setTimeout(() => call('note_first_data_drawn', startMoments).catch(() => {}), 0);
  });
}

// The first data is drawn with only the period card laid out (the others are
// hidden by the style sheet until then); the rest follow a frame later, so
// laying out the whole page does not hold up the first figures.
function showAllCards() {
  if (document.body.dataset.shown) return Promise.resolve();
  return new Promise((resolve) => {
    const reveal = () => {
      document.body.dataset.shown = 'true';
      resolve();
    };
    requestAnimationFrame(() => setTimeout(reveal, 0));
    setTimeout(reveal, 250);  // a hidden window draws no frames
  });
}

async function refreshOnce() {
  // Settings, categories and the computers first: the week start, colours,
  // known categories and computers' names shape the period sections. The
  // period's own reads go in the same batch, so the first screen's data
  // comes in one bridge call.
  const basics = Promise.all([
    guardSection('sec-settings', loadSettings),
    guardSection('sec-rules', loadCategoriesAndRules),
    guardSection('sec-sync', loadSync),
  ]);
  const period = askPeriod();
  await basics;
  noteStart('settings');
  await Promise.all([
    loadTracking(),
    loadProblems(),
    guardSection('sec-period', () => loadPeriod(period)),
    guardSection('sec-streak', loadStreak),
    guardSection('sec-goals', loadGoals),
    guardSection('sec-tasks', loadTasks),
    guardSection('sec-corrections', loadEditCards),
    guardSection('sec-privacy', loadPrivacy),
    loadSummaryPreview().catch(() => {}),
  ]);
  await showAllCards();
  $('today-date').textContent = fmt.longDateText(new Date());
  $('last-refresh').textContent = T.updatedAt(fmt.clockText(new Date()));
  document.body.dataset.loaded = 'true';
  await showAskedGoal();
  document.body.dataset.refreshes = String(Number(document.body.dataset.refreshes || 0) + 1);
}

function refresh() {
  if (refreshing) {
    refreshAgain = true;
    return refreshing;
  }
  refreshing = (async () => {
    try {
      do {
        refreshAgain = false;
        await refreshOnce();
      } while (refreshAgain);
    } finally {
      refreshing = null;
    }
  })();
  return refreshing;
}

function wireNavigation() {
  for (const button of document.querySelectorAll('.jump button')) {
    button.addEventListener('click', () => {
      const target = document.getElementById(button.dataset.target);
      if (!target) return;
      // Below the top bar, whatever its height at this width.
      const bar = document.querySelector('.topbar');
      const top = target.getBoundingClientRect().top + window.scrollY - (bar ? bar.offsetHeight : 0) - 12;
      window.scrollTo({ top, behavior: 'smooth' });
    });
  }
}

function start() {
  noteStart('scripts');
  wireNavigation();
  wirePicker();
  wireTimeline();
  wireTracking();
  wireForms(refresh);
  wireSummary();
  wireExport(() => {
    const p = currentPeriod();
    return { first: P.keyOf(p.first), last: P.keyOf(p.last) };
  });
  wireEditCards(refresh);
  wireSync(refresh);
  $('rules-search').addEventListener('input', renderRules);
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', rerenderCharts);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refresh();
  });
  window.addEventListener('focus', showAskedGoal);
  setInterval(() => {
    if (document.visibilityState === 'visible') refresh();
  }, REFRESH_MS);
  refresh();
}

start();
