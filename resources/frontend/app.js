// The dashboard: loads every section through the bridge, renders it, and
// turns the user's edits into bridge calls followed by an immediate refresh.

import { call } from './bridge.js';
import { el, replaceChildren, $ } from './dom.js';
import * as fmt from './format.js';
import { colorFor, renderTodayChart, renderWeekChart, rerenderCharts } from './charts.js';
import { forOtherSystem, friendlyName, loadClassify, loadPrivacy, loadSummaryPreview, noteSummarySent, wireClassify } from './classify.js';

const DEFAULT_CATEGORY = 'دسته\u200cبندی\u200cنشده';
const REFRESH_MS = 30000;

// The program's own failure texts for guarded calls that answer "error".
const ERROR_TEXTS = {
  save_goal: 'خطا در ذخیره هدف',
  add_task: 'خطا در افزودن تسک',
  save_api_key: 'خطا در ذخیره کلید API',
  toggle_startup: 'خطا در تنظیم اجرای خودکار استارتاپ',
  add_category_rule: 'خطا در افزودن قانون دسته\u200cبندی',
  export_csv: 'خطا در خروجی گرفتن CSV',
};

const categoryLabel = (c) => (c === null || c === undefined || c === '' ? '—' : String(c));
const failText = (err) => 'درخواست انجام نشد: ' + ((err && err.message) || 'خطای ناشناخته');

// --- messages -----------------------------------------------------------

function toast(text, kind = 'info') {
  const box = $('toasts');
  const item = el('div', { class: 'toast ' + kind, role: kind === 'error' ? 'alert' : 'status' }, text);
  box.append(item);
  setTimeout(() => item.remove(), kind === 'error' ? 9000 : 4000);
}

function formMessage(form, text, kind) {
  const out = form.querySelector('.form-msg');
  out.textContent = text || '';
  out.dataset.kind = kind || '';
}

function sectionError(sectionId, err) {
  const box = document.querySelector('#' + sectionId + ' .section-error');
  if (!box) return;
  if (err) {
    box.textContent = 'بارگیری این بخش ناموفق بود: ' + ((err && err.message) || 'خطای ناشناخته');
    box.hidden = false;
  } else {
    box.textContent = '';
    box.hidden = true;
  }
}

// Runs one section's loader; its failure is shown in that section only.
async function guardSection(sectionId, loader) {
  try {
    await loader();
    sectionError(sectionId, null);
  } catch (err) {
    sectionError(sectionId, err);
  }
}

// Disables the control while the call runs; every outcome re-enables it.
async function busy(control, work) {
  control.disabled = true;
  control.setAttribute('aria-busy', 'true');
  try {
    return await work();
  } finally {
    control.disabled = false;
    control.removeAttribute('aria-busy');
  }
}

// Explains a status record; null when it reports success.
function statusProblem(method, result, invalidText) {
  const status = result && typeof result === 'object' ? result.status : undefined;
  if (status === 'success') return null;
  if (status === 'invalid') return invalidText;
  if (status === 'error') return ERROR_TEXTS[method] || 'انجام نشد.';
  return 'پاسخ نامنتظره از برنامه.';
}

// --- sections -----------------------------------------------------------

const known = { categories: [], settings: null, todaySeconds: null, thresholdMinutes: null };

// How far today is towards the streak's daily threshold.
function renderStreakToday() {
  const box = $('streak-today');
  if (known.todaySeconds === null || !known.thresholdMinutes) {
    box.hidden = true;
    return;
  }
  const done = fmt.roundHalfEven(known.todaySeconds / 60);
  const pct = Math.min(100, fmt.roundHalfEven(done / known.thresholdMinutes * 100));
  $('streak-today-text').textContent = done >= known.thresholdMinutes
    ? 'رسید! ' + fmt.plainNumber(done) + ' از ' + fmt.plainNumber(known.thresholdMinutes) + ' دقیقه'
    : fmt.plainNumber(done) + ' از ' + fmt.plainNumber(known.thresholdMinutes) + ' دقیقه';
  const bar = box.querySelector('.bar');
  bar.setAttribute('aria-valuenow', String(pct));
  bar.querySelector('.fill').style.setProperty('width', pct + '%');
  box.hidden = false;
}

async function loadTracking() {
  const pill = $('tracking-state');
  const text = pill.querySelector('.pill-text');
  try {
    const on = await call('is_tracking');
    pill.dataset.state = on ? 'on' : 'off';
    text.textContent = on ? 'در حال ردیابی' : 'ردیابی متوقف است';
  } catch (err) {
    pill.dataset.state = 'unknown';
    text.textContent = 'وضعیت ردیابی نامعلوم';
    pill.title = failText(err);
  }
}

async function loadToday() {
  const rows = await call('get_today_summary');
  const list = Array.isArray(rows) ? rows : [];
  const total = list.reduce((sum, r) => sum + (Number(r.total_seconds) || 0), 0);
  const totalEl = $('today-total');
  totalEl.dataset.seconds = String(total);
  totalEl.textContent = fmt.durationText(total);
  known.todaySeconds = total;
  renderStreakToday();
  $('today-empty').hidden = list.length > 0;
  document.querySelector('#sec-today .today-split').hidden = list.length === 0;
  replaceChildren($('today-legend'), list.map((r) => {
    const share = total > 0 ? fmt.roundHalfEven((Number(r.total_seconds) || 0) / total * 100) : 0;
    const swatch = el('span', { class: 'swatch', 'aria-hidden': 'true' });
    swatch.style.setProperty('background', colorFor(r.category));
    return el('li', {},
      swatch,
      el('span', { class: 'legend-name', dir: 'auto', title: categoryLabel(r.category) }, categoryLabel(r.category)),
      el('span', { class: 'legend-value' }, fmt.durationText(r.total_seconds)),
      el('span', { class: 'legend-share muted' }, fmt.percent(share)));
  }));
  renderTodayChart($('today-chart'), list);
}

async function loadSegments() {
  const rows = await call('get_today_raw');
  const list = Array.isArray(rows) ? rows : [];
  $('segments-empty').hidden = list.length > 0;
  $('segments-count').textContent = list.length ? '(' + fmt.number(list.length) + ' بخش)' : '';
  replaceChildren(document.querySelector('#segments-table tbody'), list.map((r) => {
    const title = r.window_title === null || r.window_title === undefined ? '' : String(r.window_title);
    return el('tr', {},
      el('td', { class: 'num' }, fmt.timeOfStamp(r.started_at)),
      el('td', { dir: 'auto', title: String(r.process_name ?? '') }, String(r.process_name ?? '')),
      el('td', { dir: 'auto', title: title || null, class: title ? '' : 'muted' }, title || '—'),
      el('td', { dir: 'auto', title: categoryLabel(r.category) }, categoryLabel(r.category)),
      el('td', { class: 'num' }, fmt.durationText(r.duration_seconds)));
  }));
}

async function loadWeek() {
  const rows = await call('get_week_summary');
  renderWeekChart($('week-chart'), Array.isArray(rows) ? rows : []);
}

function changeCell(record) {
  const pc = record.percent_change;
  if (pc === null || pc === undefined) {
    return Number(record.this_week_minutes) > 0
      ? el('span', { class: 'change new' }, 'تازه')
      : el('span', { class: 'change muted' }, '—');
  }
  const n = Number(pc);
  if (n > 0) return el('span', { class: 'change up', title: 'بیشتر از هفته قبل' }, '▲ ' + fmt.percent(n));
  if (n < 0) return el('span', { class: 'change down', title: 'کمتر از هفته قبل' }, '▼ ' + fmt.percent(-n));
  return el('span', { class: 'change muted' }, 'بی‌تغییر');
}

async function loadComparison() {
  const rows = await call('get_week_comparison');
  const list = Array.isArray(rows) ? rows : [];
  $('compare-empty').hidden = list.length > 0;
  document.querySelector('#sec-compare .scroll-box').hidden = list.length === 0;
  replaceChildren(document.querySelector('#compare-table tbody'), list.map((r) => el('tr', {},
    el('td', { dir: 'auto', title: categoryLabel(r.category) }, categoryLabel(r.category)),
    el('td', { class: 'num' }, fmt.minutesText(r.this_week_minutes)),
    el('td', { class: 'num muted' }, fmt.minutesText(r.last_week_minutes)),
    el('td', { class: 'num' }, changeCell(r)))));
}

async function loadStreak() {
  const result = await call('get_streak');
  $('streak-days').textContent = fmt.number(Number(result.streak) || 0);
  const threshold = Number(result.threshold_minutes) || 0;
  known.thresholdMinutes = threshold;
  renderStreakToday();
  $('streak-caption').textContent = 'روزهایی که دست‌کم ' + fmt.minutesText(threshold) + ' فعالیت داشته‌اند، تا امروز.';
  const input = $('streak-threshold');
  if (document.activeElement !== input) input.value = fmt.plainNumber(threshold);
}

async function loadGoals() {
  const rows = await call('get_goals_progress');
  const list = Array.isArray(rows) ? rows : [];
  $('goals-empty').hidden = list.length > 0;
  replaceChildren($('goals-list'), list.map((g) => {
    const pct = Math.max(0, Math.min(100, Number(g.percent) || 0));
    const fill = el('span', { class: 'fill' });
    fill.style.setProperty('width', pct + '%');
    fill.style.setProperty('background', colorFor(g.category));
    const bar = el('div', {
      class: 'bar', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': String(pct),
    }, fill);
    const edit = el('button', { type: 'button', class: 'ghost small-btn', title: 'تغییر هدف' }, 'تغییر');
    edit.addEventListener('click', () => {
      $('goal-category').value = String(g.category ?? '');
      $('goal-minutes').value = fmt.plainNumber(Number(g.target_minutes) || 0);
      $('goal-minutes').focus();
    });
    const remove = el('button', { type: 'button', class: 'ghost small-btn danger', title: 'حذف هدف' }, 'حذف');
    remove.addEventListener('click', () =>
      rowAction(remove, 'remove_goal', g.category, 'هدف «' + categoryLabel(g.category) + '» حذف شد.'));
    return el('li', { class: pct >= 100 ? 'done' : '' },
      el('div', { class: 'goal-head' },
        el('span', { class: 'goal-name', dir: 'auto', title: categoryLabel(g.category) }, categoryLabel(g.category)),
        el('span', { class: 'goal-figures muted small' },
          fmt.plainNumber(Number(g.done_minutes) || 0) + ' از ' + fmt.plainNumber(Number(g.target_minutes) || 0) + ' دقیقه'),
        el('span', { class: 'goal-pct' }, fmt.percent(pct)),
        el('span', { class: 'goal-actions' }, edit, remove)),
      bar);
  }));
}

async function loadTasks() {
  const rows = await call('get_tasks');
  const list = Array.isArray(rows) ? rows : [];
  $('tasks-empty').hidden = list.length > 0;
  replaceChildren($('tasks-list'), list.map((t) => {
    const done = el('button', { type: 'button', class: 'check', title: 'انجام شد', 'aria-label': 'انجام شد' }, '✓');
    done.addEventListener('click', () => rowAction(done, 'complete_task', t.id, 'آفرین! تسک انجام شد.', 'success'));
    return el('li', {},
      done,
      el('span', { class: 'task-name', dir: 'auto', title: String(t.name ?? '') }, String(t.name ?? '')),
      el('span', { class: 'chip', dir: 'auto', title: categoryLabel(t.category) }, categoryLabel(t.category)),
      el('span', { class: 'muted small task-date' }, fmt.dateOfStamp(t.created_at)));
  }));
}

async function loadCategories() {
  const rows = await call('get_categories');
  known.categories = Array.isArray(rows) ? rows.map(String) : [];
  replaceChildren($('known-categories'), known.categories.map((c) => el('option', { value: c })));
  const select = $('task-category');
  const chosen = select.value;
  replaceChildren(select, [
    el('option', { value: '' }, DEFAULT_CATEGORY),
    ...known.categories.map((c) => el('option', { value: c }, c)),
  ]);
  if ([...select.options].some((o) => o.value === chosen)) select.value = chosen;
}

function ruleRow(proc, cat) {
  const remove = el('button', { type: 'button', class: 'ghost small-btn danger', title: 'حذف قانون', 'aria-label': 'حذف قانون ' + proc }, 'حذف');
  remove.addEventListener('click', () => rowAction(remove, 'remove_category_rule', proc, 'قانون «' + proc + '» حذف شد.'));
  const friendly = friendlyName(proc);
  return el('tr', {},
    el('td', { title: proc }, friendly ? el('span', {}, friendly, ' ') : null,
      el('bdi', { dir: 'ltr', class: friendly ? 'mono muted small' : 'mono' }, proc)),
    el('td', { dir: 'auto', title: String(cat ?? '') }, String(cat ?? '')),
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
  document.querySelector('#sec-rules .scroll-box').hidden = shown.length === 0;
  replaceChildren(document.querySelector('#rules-table tbody'), shown.map(([proc, cat]) => ruleRow(proc, cat)));
  $('rules-other').hidden = other.length === 0;
  $('rules-other-summary').textContent = 'قوانین برنامه‌های سیستم‌عامل دیگر (' + fmt.plainNumber(other.length) + ')';
  replaceChildren(document.querySelector('#rules-other-table tbody'), other.map(([proc, cat]) => ruleRow(proc, cat)));
}

async function loadRules() {
  const rules = await call('get_category_rules');
  ruleEntries = rules && typeof rules === 'object' ? Object.entries(rules) : [];
  ruleEntries.sort((a, b) => a[0].localeCompare(b[0]));
  renderRules();
}

async function loadSettings() {
  const s = await call('get_settings');
  known.settings = s;
  const poll = $('poll-interval');
  if (document.activeElement !== poll) poll.value = fmt.plainNumber(Number(s.poll_interval) || 0);
  $('startup-toggle').checked = Boolean(s.run_on_startup);
  const badge = $('key-state');
  badge.dataset.present = s.has_api_key ? 'yes' : 'no';
  badge.textContent = s.has_api_key ? 'ذخیره شده' : 'تنظیم نشده';
  $('key-clear').hidden = !s.has_api_key;
  const model = s.openrouter_model ? String(s.openrouter_model) : '';
  const line = $('model-line');
  if (model) {
    replaceChildren(line, ['مدل: ', el('bdi', { dir: 'ltr' }, model)]);
  } else {
    line.textContent = '';
  }
  replaceChildren($('data-line'), s.data_dir ? ['پوشه‌ی داده‌ها: ', el('bdi', { dir: 'ltr', class: 'mono' }, String(s.data_dir))] : []);
  const other = $('data-other');
  other.hidden = !s.other_data_dir;
  replaceChildren(other, s.other_data_dir
    ? ['پایگاه داده‌ی دیگری هم کنار برنامه پیدا شد و دست‌نخورده ماند: ', el('bdi', { dir: 'ltr', class: 'mono' }, String(s.other_data_dir)),
       '. این برنامه فقط از پوشه‌ی بالا می‌خواند و در آن می‌نویسد.']
    : []);
}

// --- refresh ------------------------------------------------------------

let refreshing = null;
let refreshAgain = false;

async function refreshOnce() {
  await Promise.all([
    loadTracking(),
    guardSection('sec-today', loadToday),
    guardSection('sec-segments', loadSegments),
    guardSection('sec-week', loadWeek),
    guardSection('sec-compare', loadComparison),
    guardSection('sec-streak', loadStreak),
    guardSection('sec-goals', loadGoals),
    guardSection('sec-tasks', async () => { await loadCategories(); await loadTasks(); }),
    guardSection('sec-rules', loadRules),
    guardSection('sec-settings', loadSettings),
    guardSection('sec-corrections', loadClassify),
    guardSection('sec-privacy', loadPrivacy),
    loadSummaryPreview().catch(() => {}),
  ]);
  $('today-date').textContent = fmt.longDateText(new Date());
  $('last-refresh').textContent = 'به‌روز شده ' + fmt.clockText(new Date());
  document.body.dataset.loaded = 'true';
}

// One refresh at a time; a request during a refresh runs one more after it.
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

// --- actions ------------------------------------------------------------

// Runs one row action (remove, complete) through the bridge: the button is
// busy meanwhile, the outcome shows as a toast, and the page refreshes.
async function rowAction(button, method, arg, doneText, kind) {
  await busy(button, async () => {
    try {
      await call(method, arg);
      toast(doneText, kind);
    } catch (err) {
      toast(failText(err), 'error');
    }
  });
  refresh();
}

// Submits a form through one bridge call; the form's message line tells the
// outcome and the page refreshes whatever happened.
function onSubmit(formId, handler) {
  const form = $(formId);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = form.querySelector('button[type=submit]');
    await busy(button, async () => {
      try {
        await handler(form);
      } catch (err) {
        formMessage(form, failText(err), 'error');
      }
    });
    refresh();
  });
}

function wireForms() {
  onSubmit('streak-form', async (form) => {
    const minutes = fmt.parseWhole($('streak-threshold').value);
    if (minutes === null) {
      formMessage(form, 'یک عدد صحیح به دقیقه وارد کنید.', 'error');
      return;
    }
    const result = await call('update_streak_threshold', minutes);
    const stored = Number(result.threshold_minutes);
    $('streak-threshold').value = fmt.plainNumber(stored);
    formMessage(form, 'آستانه ذخیره شد: ' + fmt.minutesText(stored), 'success');
  });

  onSubmit('goal-form', async (form) => {
    const category = $('goal-category').value;
    const minutes = fmt.parseWhole($('goal-minutes').value);
    if (!category.trim()) {
      formMessage(form, 'نام دسته را بنویسید.', 'error');
      return;
    }
    if (minutes === null || minutes < 0) {
      formMessage(form, 'هدف را به دقیقه و با یک عدد صحیح بنویسید.', 'error');
      return;
    }
    const result = await call('save_goal', category, minutes);
    const problem = statusProblem('save_goal', result, 'نام دسته را بنویسید.');
    if (problem) {
      formMessage(form, problem, 'error');
      return;
    }
    form.reset();
    formMessage(form, 'هدف «' + category.trim() + '» ذخیره شد.', 'success');
  });

  onSubmit('task-form', async (form) => {
    const name = $('task-name').value;
    if (!name.trim()) {
      formMessage(form, 'نام تسک را بنویسید.', 'error');
      return;
    }
    const result = await call('add_task', name, $('task-category').value);
    const problem = statusProblem('add_task', result, 'نام تسک را بنویسید.');
    if (problem) {
      formMessage(form, problem, 'error');
      return;
    }
    $('task-name').value = '';
    formMessage(form, 'تسک افزوده شد.', 'success');
  });

  onSubmit('rule-form', async (form) => {
    const proc = $('rule-process').value;
    const category = $('rule-category').value;
    if (!proc.trim() || !category.trim()) {
      formMessage(form, 'نام برنامه و دسته هر دو لازم‌اند.', 'error');
      return;
    }
    const result = await call('add_category_rule', proc, category);
    const problem = statusProblem('add_category_rule', result, 'نام برنامه و دسته هر دو لازم‌اند.');
    if (problem) {
      formMessage(form, problem, 'error');
      return;
    }
    form.reset();
    formMessage(form, 'قانون افزوده شد؛ از بخش بعدی فعالیت‌ها به کار می‌رود و با «اعمال دوباره» به گذشته هم می‌رسد.', 'success');
  });

  onSubmit('poll-form', async (form) => {
    const seconds = fmt.parseWhole($('poll-interval').value);
    if (seconds === null) {
      formMessage(form, 'یک عدد صحیح به ثانیه وارد کنید.', 'error');
      return;
    }
    const result = await call('update_poll_interval', seconds);
    const stored = Number(result.poll_interval);
    $('poll-interval').value = fmt.plainNumber(stored);
    formMessage(form, 'ذخیره شد: هر ' + fmt.plainNumber(stored) + ' ثانیه', 'success');
  });

  onSubmit('key-form', async (form) => {
    const input = $('api-key');
    const key = input.value;
    if (!key.trim()) {
      formMessage(form, 'کلید را وارد کنید.', 'error');
      return;
    }
    const result = await call('save_api_key', key);
    input.value = '';
    const problem = statusProblem('save_api_key', result, 'کلید پذیرفته نشد.');
    formMessage(form, problem || 'کلید ذخیره شد.', problem ? 'error' : 'success');
  });

  const clearKey = $('key-clear');
  clearKey.addEventListener('click', async () => {
    const form = $('key-form');
    await busy(clearKey, async () => {
      try {
        const result = await call('save_api_key', '');
        const problem = statusProblem('save_api_key', result, 'انجام نشد.');
        formMessage(form, problem || 'کلید حذف شد.', problem ? 'error' : 'success');
      } catch (err) {
        formMessage(form, failText(err), 'error');
      }
    });
    refresh();
  });

  const startup = $('startup-toggle');
  startup.addEventListener('change', async () => {
    const out = $('startup-msg');
    const wanted = startup.checked;
    await busy(startup, async () => {
      try {
        const result = await call('toggle_startup', wanted);
        const problem = statusProblem('toggle_startup', result, 'انجام نشد.');
        out.textContent = problem || (wanted ? 'اوروانتا با ورود به سیستم اجرا می‌شود.' : 'اجرای خودکار خاموش شد.');
        out.dataset.kind = problem ? 'error' : 'success';
      } catch (err) {
        out.textContent = failText(err);
        out.dataset.kind = 'error';
      }
    });
    refresh();
  });
}

function wireSummary() {
  const button = $('ai-button');
  const output = $('ai-output');
  const show = (state, ...children) => {
    output.dataset.state = state;
    replaceChildren(output, children);
  };
  button.addEventListener('click', async () => {
    show('loading',
      el('span', { class: 'spinner', 'aria-hidden': 'true' }),
      el('span', {}, 'در حال نوشتن خلاصه… ممکن است چند ثانیه طول بکشد.'));
    await busy(button, async () => {
      try {
        noteSummarySent();
        const result = await call('get_ai_summary');
        const status = result && result.status;
        if (status === 'success') {
          show('success', el('p', { class: 'summary', dir: 'auto' }, String(result.summary ?? '')));
        } else if (status === 'no_api_key') {
          show('notice', el('p', {}, 'کلید API تنظیم نشده است. آن را در بخش تنظیمات وارد کنید.'));
        } else if (status === 'no_data') {
          show('notice', el('p', {}, 'امروز هنوز فعالیتی ثبت نشده که خلاصه شود.'));
        } else if (status === 'error') {
          show('error', el('p', { dir: 'auto' }, String(result.message ?? 'خطای ناشناخته')));
        } else {
          show('error', el('p', {}, 'پاسخ نامنتظره از برنامه.'));
        }
      } catch (err) {
        show('error', el('p', {}, failText(err)));
      }
    });
  });
}

function wireExport() {
  const button = $('export-button');
  const out = $('export-msg');
  button.addEventListener('click', async () => {
    out.dataset.kind = 'pending';
    out.textContent = 'محل ذخیره را انتخاب کنید…';
    await busy(button, async () => {
      try {
        const result = await call('export_csv');
        const status = result && result.status;
        if (status === 'success') {
          out.dataset.kind = 'success';
          replaceChildren(out, ['خروجی با موفقیت ذخیره شد', el('br'), el('bdi', { dir: 'ltr', class: 'mono small' }, String(result.path ?? ''))]);
        } else if (status === 'cancelled') {
          out.dataset.kind = '';
          out.textContent = 'ذخیره لغو شد.';
        } else if (status === 'empty') {
          out.dataset.kind = '';
          out.textContent = 'هنوز فعالیتی برای خروجی ثبت نشده است.';
        } else if (status === 'error') {
          out.dataset.kind = 'error';
          out.textContent = ERROR_TEXTS.export_csv;
        } else {
          out.dataset.kind = 'error';
          out.textContent = 'پاسخ نامنتظره از برنامه.';
        }
      } catch (err) {
        out.dataset.kind = 'error';
        out.textContent = failText(err);
      }
    });
  });
}

function wireNavigation() {
  for (const button of document.querySelectorAll('.jump button')) {
    button.addEventListener('click', () => {
      const target = document.getElementById(button.dataset.target);
      if (target) target.scrollIntoView({ behavior: 'smooth', block: 'start' });
    });
  }
}

function start() {
  wireNavigation();
  wireForms();
  wireSummary();
  wireExport();
  wireClassify(refresh);
  $('rules-search').addEventListener('input', renderRules);
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', rerenderCharts);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refresh();
  });
  setInterval(() => {
    if (document.visibilityState === 'visible') refresh();
  }, REFRESH_MS);
  refresh();
}

start();
