// The dashboard page in a real browser against orvanta-bridge-server holding
// a few days of recorded segments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { WORK, ARTIFACTS, daysAgo, seed as seedInto, startBridge as startBridgeIn, CHART_SIZE_CHECK, answerWith, methodsOf } from './harness.mjs';

const UNCATEGORISED = 'دسته\u200cبندی\u200cنشده';
const XSS_TITLE = '<img src=x onerror=alert(1)>';
const PLAIN_KEY = 'sk-or-test-key';

const TODAY = daysAgo(0);

// Today: 1 h 30 min of coding, 40 min of browsing, 5 min uncategorised.
const TODAY_SEGMENTS = [
  ['code', 'main.cpp — orvanta', 'برنامه‌نویسی', `${TODAY}T00:10:00`, 3600],
  ['firefox', 'C++ reference — Mozilla Firefox', 'مرور وب', `${TODAY}T00:20:00.250000`, 2400],
  ['xterm', XSS_TITLE, UNCATEGORISED, `${TODAY}T00:30:00`, 300],
  ['code', 'app.js — orvanta', 'برنامه‌نویسی', `${TODAY}T00:40:00`, 1800],
];
const EARLIER_SEGMENTS = [
  ['code', 'x', 'برنامه‌نویسی', `${daysAgo(1)}T09:00:00`, 7200],
  ['firefox', 'y', 'مرور وب', `${daysAgo(1)}T11:00:00`, 1800],
  ['code', 'x', 'برنامه‌نویسی', `${daysAgo(3)}T09:00:00`, 5400],
  ['slack', 'z', 'ارتباطات', `${daysAgo(6)}T09:00:00`, 3600],
  ['code', 'x', 'برنامه‌نویسی', `${daysAgo(9)}T09:00:00`, 3600],
];

let server;
let base;
let bridge;  // the running server: its address, opening address and secret
let aiService;
let aiRequests = [];
let heldAi = [];
const releaseAi = () => {
  const held = heldAi;
  heldAi = [];
  for (const answer of held) answer();
};
let browser;
let context;
let page;
const pageErrors = [];
const dialogs = [];

const seed = (rows) => seedInto(WORK, rows);

// Stands in for the chat-completion service: every request is held until
// the test releases it, then answered 401.
function startAiService() {
  return new Promise((resolve) => {
    const srv = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        aiRequests.push({ auth: req.headers.authorization, body });
        const answer = () => res.writeHead(401, { 'Content-Type': 'application/json' })
          .end('{"error":{"message":"No auth credentials found","code":401}}');
        heldAi.push(answer);
      });
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

const startBridge = (serviceUrl) => startBridgeIn(WORK, ['--service-url', serviceUrl]);

async function api(method, ...args) {
  const res = await fetch(`${base}/api/${method}`, { method: 'POST', body: JSON.stringify(args), headers: bridge.headers });
  return res.json();
}

async function launch(colorScheme) {
  const ctx = await browser.newContext({ viewport: { width: 900, height: 650 }, colorScheme, locale: 'fa-IR' });
  await ctx.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  const p = await ctx.newPage();
  p.on('pageerror', (e) => pageErrors.push(e.message));
  p.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
  await p.goto(bridge.open);
  await p.waitForSelector('body[data-loaded="true"]');
  return { ctx, p };
}

before(async () => {
  // No rest days, so the streak does not depend on the weekday the test runs on.
  fs.writeFileSync(path.join(WORK, 'settings.json'), JSON.stringify({ openrouter_api_key: PLAIN_KEY, rest_days: [] }));
  aiService = await startAiService();
  const started = await startBridge(`http://127.0.0.1:${aiService.address().port}/api/v1/chat/completions`);
  server = started.child;
  bridge = started;
  base = `http://127.0.0.1:${started.port}`;
  seed([...TODAY_SEGMENTS, ...EARLIER_SEGMENTS]);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
    // playwright gives each launch a fresh temporary profile of its own.
  });
  ({ ctx: context, p: page } = await launch('light'));
});

after(async () => {
  releaseAi();
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
  if (aiService) aiService.close();
});

test('the day: total in hours and minutes, split by category', async () => {
  const total = page.locator('#period-total');
  assert.equal(await total.getAttribute('data-seconds'), '8100');
  assert.equal(await total.textContent(), '۲ ساعت و ۱۵ دقیقه');
  assert.equal(await page.locator('#total-label').textContent(), 'زمان ثبت\u200cشده\u0654 امروز');
  const legend = await page.locator('#category-legend li').allTextContents();
  assert.equal(legend.length, 3);
  assert.match(legend[0], /^برنامه‌نویسی۱ ساعت و ۳۰ دقیقه۶۷٪$/);
  assert.match(legend[2], new RegExp('^' + UNCATEGORISED + '۵ دقیقه'));
  const slices = await page.evaluate(() => window.Chart.getChart('category-chart').data.datasets[0].data);
  assert.deepEqual(slices, [5400, 2400, 300]);
});

test('the day\'s timeline: one block per segment on a 24-hour axis, details on focus', async () => {
  const blocks = page.locator('#timeline-track .block');
  assert.equal(await blocks.count(), 4);
  const labels = await blocks.evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label')));
  assert.deepEqual(labels, [
    'Visual Studio Code — main.cpp — orvanta، ۰۰:۱۰ تا ۰۱:۱۰',
    'Firefox — C++ reference، ۰۰:۲۰ تا ۰۱:۰۰',
    'XTerm — ' + XSS_TITLE + '، ۰۰:۳۰ تا ۰۰:۳۵',
    'Visual Studio Code — app.js — orvanta، ۰۰:۴۰ تا ۰۱:۱۰',
  ]);
  // Keyboard only: the track is one tab stop and the arrow keys walk it.
  await page.focus('#timeline-track');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  const tip = page.locator('#timeline-tip');
  await tip.waitFor();
  assert.match(await tip.textContent(), /^FirefoxC\+\+ reference۰۰:۲۰ تا ۰۱:۰۰، مرور وب$/);
  await page.keyboard.press('End');
  assert.match(await tip.textContent(), /app\.js — orvanta/);
  // 00:10 lies 10 minutes in from the right edge of the day.
  const place = await blocks.first().evaluate((b) => b.style.getPropertyValue('inset-inline-start'));
  assert.equal(place, (600 / 86400 * 100).toFixed(4) + '%');
});

test('top programs with their window titles, browser name dropped from titles', async () => {
  const programs = await page.locator('#programs-list > li').evaluateAll((lis) => lis.map((li) => ({
    name: li.querySelector('.program-name').textContent,
    titles: [...li.querySelectorAll('.titles .title-text')].map((t) => t.textContent),
  })));
  assert.deepEqual(programs, [
    { name: 'Visual Studio Code', titles: ['main.cpp — orvanta', 'app.js — orvanta'] },
    { name: 'Firefox', titles: ['C++ reference'] },
    { name: 'XTerm', titles: [XSS_TITLE] },
  ]);
});

test('bidi: mixed texts keep their own direction', async () => {
  // [text shown, direction it must resolve to]
  const cases = [
    ['C++ reference', 'ltr'],
    ['main.cpp — orvanta', 'ltr'],
    ['برنامه‌نویسی', 'rtl'],
  ];
  for (const [text, dir] of cases) {
    const found = await page.evaluate((t) => {
      const node = [...document.querySelectorAll('bdi')].find((b) => b.textContent === t);
      return node ? [node.getAttribute('dir'), getComputedStyle(node).direction] : null;
    }, text);
    assert.ok(found, text + ' is shown');
    assert.deepEqual(found, ['auto', dir], text);
  }
  // "C++" is drawn with its plus signs after the C, left to right.
  const order = await page.evaluate(() => {
    const node = [...document.querySelectorAll('.title-text')].find((b) => b.textContent === 'C++ reference');
    const range = document.createRange();
    range.setStart(node.firstChild, 0);
    range.setEnd(node.firstChild, 1);
    const c = range.getBoundingClientRect().left;
    range.setStart(node.firstChild, 1);
    range.setEnd(node.firstChild, 2);
    return c < range.getBoundingClientRect().left;
  });
  assert.equal(order, true);
});

test('a window title with markup is shown as text and runs nothing', async () => {
  assert.equal(await page.locator('img').count(), 0);
  const cell = page.locator('#programs-list bdi', { hasText: XSS_TITLE });
  assert.equal(await cell.count(), 1);
  assert.deepEqual(dialogs, []);
});

test('the period picker works from the keyboard alone', async () => {
  await page.focus('.kinds [data-kind=day]');
  await page.keyboard.press('ArrowLeft');
  await page.locator('.kinds [data-kind=week][aria-checked=true]').waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.dataset.kind), 'week');
  await page.locator('#sec-days:not([hidden])').waitFor();
  // Back one week with the "previous" button, then "this week".
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.locator('#period-today:not([disabled])').waitFor();
  await page.focus('#period-today');
  await page.keyboard.press('Enter');
  await page.locator('#period-today[disabled]').waitFor();
  await page.focus('.kinds [data-kind=week]');
  await page.keyboard.press('ArrowRight');
  await page.locator('.kinds [data-kind=day][aria-checked=true]').waitFor();
  await page.locator('#sec-timeline:not([hidden])').waitFor();
});

test('the week starts on Saturday and shows each day as stacked bars', async () => {
  await page.click('.kinds [data-kind=week]');
  await page.locator('#sec-days:not([hidden])').waitFor();
  await page.waitForFunction(() => window.Chart.getChart('days-chart'));
  const chart = await page.evaluate(() => {
    const c = window.Chart.getChart('days-chart');
    return {
      days: document.getElementById('days-chart').dataset.days.split(','),
      sets: Object.fromEntries(c.data.datasets.map((d) => [d.label, d.data])),
    };
  });
  const saturday = (new Date().getDay() + 1) % 7; // days since the last Saturday
  const week = [0, 1, 2, 3, 4, 5, 6].map((i) => daysAgo(saturday - i));
  assert.deepEqual(chart.days, week);
  const hours = (rows) => week.map((d) => rows.filter((r) => r[3].startsWith(d)).reduce((s, r) => s + r[4], 0) / 3600);
  const all = [...TODAY_SEGMENTS, ...EARLIER_SEGMENTS];
  assert.deepEqual(chart.sets['برنامه‌نویسی'], hours(all.filter((r) => r[2] === 'برنامه‌نویسی')));
  const sizes = await page.evaluate(new Function(CHART_SIZE_CHECK));
  assert.ok(sizes.length >= 2 && sizes.every((s) => s.ok), JSON.stringify(sizes));
  await page.click('.kinds [data-kind=day]');
  await page.locator('#sec-timeline:not([hidden])').waitFor();
});

test('a custom range, compared with the same span before it; colour says only up or down', async () => {
  await page.click('.kinds [data-kind=range]');
  await page.locator('#range-form:not([hidden])').waitFor();
  await page.$eval('#range-first', (f, key) => { f.value = key; }, daysAgo(1));
  await page.$eval('#range-last', (f, key) => { f.value = key; }, daysAgo(0));
  await page.click('#range-form button[type=submit]');
  // Yesterday and today: 2 h + 1 h 30 min of coding against 1 h 30 min three days ago.
  await page.locator('#period-total[data-seconds="' + (8100 + 9000) + '"]').waitFor();
  // The comparison arrives by a call of its own, after the total.
  await page.locator('#compare-table tbody tr', { hasText: '۳ ساعت و ۳۰ دقیقه' }).waitFor();
  const rows = await page.locator('#compare-table tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent.trim())));
  assert.deepEqual(rows.find((r) => r[0] === 'برنامه‌نویسی'), ['برنامه‌نویسی', '۳ ساعت و ۳۰ دقیقه', '۱ ساعت و ۳۰ دقیقه', '▲ بیشتر ۱۳۳٪']);
  assert.deepEqual(rows.find((r) => r[0] === 'مرور وب').slice(2), ['۰ دقیقه', 'تازه']);
  // Up and down have colours of their own, not the success and danger ones.
  const colours = await page.evaluate(() => ['--up', '--down', '--success', '--danger'].map((v) =>
    getComputedStyle(document.documentElement).getPropertyValue(v).trim()));
  assert.equal(new Set(colours).size, 4);
  // A range that ends before it starts is refused.
  await page.$eval('#range-first', (f, key) => { f.value = key; }, daysAgo(0));
  await page.$eval('#range-last', (f, key) => { f.value = key; }, daysAgo(3));
  await page.click('#range-form button[type=submit]');
  await page.locator('#range-form .form-msg', { hasText: 'تاریخ پایان' }).waitFor();
  await page.click('.kinds [data-kind=day]');
  await page.click('#period-today').catch(() => {});
  await page.locator('#sec-timeline:not([hidden])').waitFor();
  await page.locator('#period-total[data-seconds="8100"]').waitFor();
});

test('a goal is added, changed and removed', async () => {
  await page.selectOption('#goal-category', 'برنامه‌نویسی');
  await page.fill('#goal-minutes', '۱۸۰');
  await page.click('#goal-form button[type=submit]');
  const item = page.locator('#goals-list li', { hasText: 'برنامه‌نویسی' });
  await item.waitFor();
  assert.match(await item.textContent(), /۹۰ از ۱۸۰ دقیقه/);
  assert.deepEqual(await api('get_goals'), [{ category: 'برنامه‌نویسی', daily_target_minutes: 180 }]);

  await item.getByRole('button', { name: /^تغییر/ }).click();
  assert.equal(await page.inputValue('#goal-category'), 'برنامه‌نویسی');
  await page.fill('#goal-minutes', '60');
  await page.click('#goal-form button[type=submit]');
  await page.locator('#goals-list li[data-state="done"]', { hasText: '۹۰ از ۶۰ دقیقه' }).waitFor();

  await item.getByRole('button', { name: /^حذف/ }).click();
  await item.waitFor({ state: 'detached' });
  assert.equal(await page.locator('#goals-empty').isVisible(), true);
  assert.deepEqual(await api('get_goals'), []);
});

test('an "at most" goal that is passed shows as a warning', async () => {
  await page.selectOption('#goal-kind', 'at_most');
  await page.selectOption('#goal-category', 'مرور وب');
  await page.fill('#goal-minutes', '30');
  await page.click('#goal-form button[type=submit]');
  const item = page.locator('#goals-list li', { hasText: 'مرور وب' });
  await item.waitFor();
  assert.equal(await item.getAttribute('data-state'), 'over');
  assert.match(await item.textContent(), /حداکثر.*۴۰ از ۳۰ دقیقه.*از سقف گذشت/);
  await item.getByRole('button', { name: /^حذف/ }).click();
  await item.waitFor({ state: 'detached' });
  await page.selectOption('#goal-kind', 'at_least');
});

test('alerts: off until turned on, checked before saving, a goal\'s bell turns its kind on, "show" brings its goal', async () => {
  const stored = async () => (await api('get_settings')).alerts;
  assert.deepEqual(await stored(), { limit_reached: false, limit_near: false, goal_met: false, break_reminder: false,
    break_minutes: 50, summary_at: '', quiet_from: '', quiet_to: '' });
  for (const id of ['alert-limit', 'alert-near', 'alert-goal', 'alert-break', 'alert-summary']) {
    assert.equal(await page.isChecked('#' + id), false, id);
  }
  const form = page.locator('#alerts-form');
  const message = form.locator('.form-msg');
  // [field values, the message], each refused with the stored choices unchanged.
  const bad = [
    [{ 'alert-break-minutes': '۰' }, 'زمان یادآوری استراحت را عددی از ۱ تا ۶۰۰ دقیقه بنویسید.'],
    [{ 'alert-summary-at': '۲۵:۰۰' }, 'ساعت را به شکل ۱۸:۰۰ بنویسید.'],
    [{ 'alert-quiet-from': '۲۲:۰۰' }, 'برای ساعت‌های بی‌صدا هر دو ساعت آغاز و پایان را بنویسید، یا هر دو را خالی بگذارید.'],
  ];
  for (const [fields, text] of bad) {
    await page.fill('#alert-break-minutes', '۵۰');
    await page.fill('#alert-summary-at', '۱۸:۰۰');
    await page.fill('#alert-quiet-from', '');
    await page.fill('#alert-quiet-to', '');
    for (const [id, value] of Object.entries(fields)) await page.fill('#' + id, value);
    await form.locator('button[type=submit]').click();
    await page.waitForFunction((t) => document.querySelector('#alerts-form .form-msg').textContent === t, text);
  }
  assert.equal((await stored()).break_minutes, 50);
  // Switches are pressed where they are drawn: on their labels.
  for (const id of ['alert-limit', 'alert-break', 'alert-summary']) await page.click(`label[for=${id}]`);
  await page.fill('#alert-break-minutes', '۲۵');
  await page.fill('#alert-summary-at', '۱۸.۳۰');
  await page.fill('#alert-quiet-from', '۲۲:۰۰');
  await page.fill('#alert-quiet-to', '7:00');
  await form.locator('button[type=submit]').click();
  await page.waitForFunction(() => document.querySelector('#alerts-form .form-msg').textContent === 'هشدارها ذخیره شد.');
  assert.deepEqual(await stored(), { limit_reached: true, limit_near: false, goal_met: false, break_reminder: true,
    break_minutes: 25, summary_at: '18:30', quiet_from: '22:00', quiet_to: '07:00' });
  assert.match(await message.textContent(), /ذخیره/);

  // The bell of an "at least" goal turns goal alerts on, keeping the rest.
  await page.selectOption('#goal-category', 'برنامه‌نویسی');
  await page.fill('#goal-minutes', '60');
  await page.click('#goal-form button[type=submit]');
  const item = page.locator('#goals-list li', { hasText: 'برنامه‌نویسی' });
  const bell = item.getByRole('button', { name: /^هشدار برآورده شدن هدف/ });
  await bell.waitFor();
  assert.equal(await bell.getAttribute('aria-pressed'), 'false');
  await bell.click();
  await page.waitForFunction(() => document.querySelector('#goals-list li[data-category="برنامه‌نویسی"] .bell')
    ?.getAttribute('aria-pressed') === 'true');
  assert.deepEqual(await stored(), { limit_reached: true, limit_near: false, goal_met: true, break_reminder: true,
    break_minutes: 25, summary_at: '18:30', quiet_from: '22:00', quiet_to: '07:00' });
  assert.equal(await page.isChecked('#alert-goal'), true);

  // A notice's "show": the window comes forward and the page brings the goal.
  await page.evaluate(() => window.scrollTo(0, 0));
  const undo = await answerWith(page, 'take_goal_to_show', () => ({ result: { category: 'برنامه‌نویسی' } }));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction(() => document.activeElement?.dataset?.category === 'برنامه‌نویسی'
    && document.activeElement.classList.contains('asked'));
  await undo();
  await api('set_alerts', {});
  await item.getByRole('button', { name: /^حذف/ }).click();
  await item.waitFor({ state: 'detached' });
});

test('nonsense goals are refused with a clear message', async () => {
  // [category, minutes, the message]
  const cases = [
    ['', '30', 'یک دسته را انتخاب کنید.'],
    ['برنامه‌نویسی', '0', 'هدف را با عددی صحیح بین ۱ و ۱۴۴۰ دقیقه بنویسید.'],
    ['برنامه‌نویسی', 'abc', 'هدف را با عددی صحیح بین ۱ و ۱۴۴۰ دقیقه بنویسید.'],
    ['برنامه‌نویسی', '2000', 'هدف را با عددی صحیح بین ۱ و ۱۴۴۰ دقیقه بنویسید.'],
  ];
  for (const [category, minutes, message] of cases) {
    await page.selectOption('#goal-category', category);
    await page.fill('#goal-minutes', minutes);
    await page.click('#goal-form button[type=submit]');
    await page.locator('#goal-form .form-msg[data-kind="error"]', { hasText: message }).waitFor();
  }
  // A category spelt with a space instead of the joiner is not a known one.
  assert.deepEqual(await api('save_goal_with_kind', 'برنامه نویسی', 30, 'at_least'), { status: 'invalid', reason: 'category' });
  assert.deepEqual(await api('get_goals'), []);
});

test('a task is added with a known category and completed', async () => {
  const options = await page.locator('#task-category option').allTextContents();
  // The recorded categories and those of the shipped rules, in Persian order.
  assert.deepEqual(options, [UNCATEGORISED, 'اداری', 'ارتباطات', 'برنامه‌نویسی', 'پیام‌رسان', 'ترمینال', 'رسانه',
    'طراحی', 'مدیریت فایل', 'مرور وب', 'مرورگر']);
  await page.fill('#task-name', 'نوشتن گزارش هفته');
  await page.selectOption('#task-category', 'مرور وب');
  await page.click('#task-form button[type=submit]');
  const item = page.locator('#tasks-list li', { hasText: 'نوشتن گزارش هفته' });
  await item.waitFor();
  assert.equal(await item.locator('.chip').textContent(), 'مرور وب');
  const tasks = await api('get_tasks');
  assert.equal(tasks.length, 1);
  assert.equal(tasks[0].category, 'مرور وب');

  await item.getByRole('button', { name: 'انجام شد' }).click();
  await item.waitFor({ state: 'detached' });
  assert.deepEqual(await api('get_tasks'), []);
  // Undone from its notice, then finished again and brought back from the list.
  await page.locator('.toast', { hasText: 'کار «نوشتن گزارش هفته» انجام شد.' }).getByRole('button', { name: 'بازگرداندن' }).click();
  await item.waitFor();
  await item.getByRole('button', { name: 'انجام شد' }).click();
  await item.waitFor({ state: 'detached' });
  await page.click('#tasks-finished summary');
  await page.getByRole('button', { name: 'بازگرداندن «نوشتن گزارش هفته» به کارهای باز' }).click();
  await item.waitFor();
  assert.equal((await api('get_tasks')).length, 1);
  await item.getByRole('button', { name: 'انجام شد' }).click();
  await item.waitFor({ state: 'detached' });
});

test('a task with markup in its name is shown as text', async () => {
  await page.fill('#task-name', '<b onmouseover=alert(2)>bold</b>');
  await page.click('#task-form button[type=submit]');
  const item = page.locator('#tasks-list li .task-name');
  await item.waitFor();
  assert.equal(await item.textContent(), '<b onmouseover=alert(2)>bold</b>');
  assert.equal(await page.locator('#tasks-list b').count(), 0);
  const [task] = await api('get_tasks');
  await api('complete_task', task.id);
});

test('a category rule is added and removed', async () => {
  await page.click('#rules-summary');
  await page.fill('#rule-process', '  Orvanta-Notes ');
  await page.fill('#rule-category', 'یادداشت');
  await page.click('#rule-form button[type=submit]');
  const row = page.locator('#rules-table tbody tr').filter({ has: page.getByRole('cell', { name: 'orvanta-notes', exact: true }) });
  await row.waitFor();
  assert.equal(await row.locator('td').nth(1).textContent(), 'یادداشت');
  assert.equal((await api('get_category_rules'))['orvanta-notes'], 'یادداشت');

  await row.getByRole('button', { name: /حذف/ }).click();
  await row.waitFor({ state: 'detached' });
  assert.equal('orvanta-notes' in (await api('get_category_rules')), false);
});

test('the poll interval shows the stored value', async () => {
  await page.fill('#poll-interval', '-3');
  await page.click('#poll-form button[type=submit]');
  await page.locator('#poll-form .form-msg[data-kind="error"]').waitFor();
  assert.equal((await api('get_settings')).poll_interval, 5);
  await page.fill('#poll-interval', '۱۲');
  await page.click('#poll-form button[type=submit]');
  await page.locator('#poll-form .form-msg', { hasText: '۱۲' }).waitFor();
  assert.equal((await api('get_settings')).poll_interval, 12);
  await page.reload();
  await page.waitForSelector('body[data-loaded="true"]');
  assert.equal(await page.inputValue('#poll-interval'), '۱۲');
});

test('the streak threshold shows the stored value and the streak follows it', async () => {
  // 2 h 15 min today and 2 h 30 min yesterday: both reach 120 minutes.
  assert.equal(await page.locator('#streak-days').textContent(), '۲');
  assert.equal(await page.locator('#streak-today-text').textContent(), 'رسید! ۱۳۵ از ۱۲۰ دقیقه');
  assert.equal(await page.inputValue('#streak-threshold'), '۱۲۰');
  await page.fill('#streak-threshold', '140');
  await page.click('#streak-form button[type=submit]');
  await page.locator('#streak-form .form-msg[data-kind="success"]').waitFor();
  assert.equal(await page.inputValue('#streak-threshold'), '۱۴۰');
  // Today's 135 minutes no longer reach the threshold: a day in progress
  // neither counts nor breaks the run, so yesterday's alone remains.
  await page.locator('#streak-days', { hasText: /^۱$/ }).waitFor();
  assert.equal(await page.locator('#streak-today-text').textContent(), '۱۳۵ از ۱۴۰ دقیقه');
  assert.equal((await api('get_streak')).threshold_minutes, 140);
  // Rest days: seven boxes, Saturday first. Yesterday's weekday as a rest
  // day passes over it to a day without activity, which ends the run.
  const boxes = page.locator('#rest-days input[type=checkbox]');
  assert.deepEqual(await boxes.evaluateAll((b) => b.map((x) => x.parentElement.textContent.trim())),
    ['شنبه', 'یکشنبه', 'دوشنبه', 'سه\u200cشنبه', 'چهارشنبه', 'پنجشنبه', 'جمعه']);
  const weekday = (n) => (new Date().getDay() + 7 - n) % 7;
  await page.check(`#rest-days input[value="${weekday(1)}"]`);
  await page.locator('#rest-days .form-msg[data-kind="success"]').waitFor();
  assert.deepEqual((await api('get_settings')).rest_days, [weekday(1)]);
  await page.locator('#streak-days', { hasText: /^۰$/ }).waitFor();
  await page.uncheck(`#rest-days input[value="${weekday(1)}"]`);
  await page.locator('#streak-days', { hasText: /^۱$/ }).waitFor();
  assert.deepEqual((await api('get_settings')).rest_days, []);
  assert.equal(await page.locator('label[for=streak-threshold]').textContent(), 'حداقل فعالیت روزانه برای شمارش (دقیقه)');
});

// Every comparison is cut at the same moment: the period before counts up to
// the same time of day on its corresponding day, or whole when it is shorter
// and has no such day. A past period counts whole against the whole one before.
test('comparisons set a period so far against the same stretch before it', async () => {
  const cases = await page.evaluate(async () => {
    const P = await import('./period.js');
    const spans = (kind, now) => {
      const s = P.comparisonSpans(P.periodOf(kind, now, 'saturday'), now, 'saturday');
      return [P.keyOf(s.current.first), P.keyOf(s.current.last), P.keyOf(s.previous.first), P.keyOf(s.previous.last), s.partial, s.until];
    };
    return {
      day: spans('day', new Date(2024, 2, 7, 10, 15, 30)),
      week: spans('week', new Date(2024, 2, 7, 10, 15, 30)),
      month: spans('month', new Date(2024, 2, 7, 10, 15, 30)),
      monthLastDay: spans('month', new Date(2024, 2, 19, 9, 5, 0)),
      longerMonth: spans('month', new Date(2024, 3, 19, 22, 0, 5)),
      pastWeek: P.comparisonSpans(P.periodOf('week', new Date(2024, 1, 1), 'saturday'), new Date(2024, 2, 7, 10), 'saturday').partial,
    };
  });
  assert.deepEqual(cases, {
    day: ['2024-03-07', '2024-03-07', '2024-03-06', '2024-03-06', true, '10:15:30'],
    week: ['2024-03-02', '2024-03-07', '2024-02-24', '2024-02-29', true, '10:15:30'],
    // 17 Esfand against 17 Bahman.
    month: ['2024-02-20', '2024-03-07', '2024-01-21', '2024-02-06', true, '10:15:30'],
    // 29 Esfand, its last day, against 29 Bahman (of 30).
    monthLastDay: ['2024-02-20', '2024-03-19', '2024-01-21', '2024-02-18', true, '09:05:00'],
    // 31 Farvardin against the whole of Esfand (29 days).
    longerMonth: ['2024-03-20', '2024-04-19', '2024-02-20', '2024-03-19', true, null],
    pastWeek: false,
  });
});

test('"until tomorrow" pauses until the day start the user chose', async () => {
  // A day start at least a few hours away, whatever the hour the test runs.
  const hour = (new Date().getHours() + 12) % 24;
  const typed = String(hour).padStart(2, '0').replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]) + ':۳۰';
  await page.fill('#day-start', '25:00');
  await page.click('#day-start-form button[type=submit]');
  await page.locator('#day-start-form .form-msg[data-kind="error"]').waitFor();
  await page.fill('#day-start', typed);
  await page.click('#day-start-form button[type=submit]');
  await page.locator('#day-start-form .form-msg[data-kind="success"]').waitFor();
  assert.equal((await api('get_settings')).day_starts_at, `${String(hour).padStart(2, '0')}:30`);
  await page.click('#tracking-state');
  await page.click('#tracking-menu [data-track=tomorrow]');
  await page.locator('#tracking-state', { hasText: 'متوقف تا بامداد فردا' }).waitFor();
  const now = new Date();
  let until = new Date(now.getFullYear(), now.getMonth(), now.getDate(), hour, 30);
  if (until <= now) until = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, hour, 30);
  const left = (await api('get_tracking_status')).pause_seconds_left;
  assert.ok(Math.abs(left - (until - now) / 1000) < 120, `${left} s left, ${(until - now) / 1000} s expected`);
  await api('set_tracking', false);
});

test('settings show the API key only as present or absent', async () => {
  const badge = page.locator('#key-state');
  assert.equal(await badge.getAttribute('data-present'), 'yes');
  const html = await page.content();
  assert.equal(html.includes(PLAIN_KEY), false);
});

test('a failed call shows its message', async () => {
  await answerWith(page, 'get_tasks', () => ({ error: 'database is locked' }));
  await page.route('**/api/add_task', (route) => route.fulfill({
    status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'disk I/O error' }),
  }));
  await page.fill('#task-name', 'چیزی');
  await page.click('#task-form button[type=submit]');
  await page.locator('#task-form .form-msg', { hasText: 'disk I/O error' }).waitFor();
  const sectionError = page.locator('#sec-tasks .section-error');
  await sectionError.filter({ hasText: 'database is locked' }).waitFor();
  assert.equal(await page.locator('#task-form button[type=submit]').isEnabled(), true);
  await page.unrouteAll();
  await page.click('#sec-tasks h2');
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await sectionError.waitFor({ state: 'hidden' });
});

test('the AI summary shows its loading state, then the error message', async () => {
  aiRequests = [];
  await page.click('#ai-button');
  const output = page.locator('#ai-output');
  await page.locator('#ai-output[data-state="loading"] .spinner').waitFor();
  assert.equal(await page.locator('#ai-button').isDisabled(), true);
  while (aiRequests.length === 0) await new Promise((r) => setTimeout(r, 20));
  releaseAi();
  await page.locator('#ai-output[data-state="error"]').waitFor();
  assert.equal(await output.textContent(), 'کلید API نامعتبر است.');
  assert.equal(await page.locator('#ai-button').isEnabled(), true);
  assert.equal(aiRequests[0].auth, 'Bearer ' + PLAIN_KEY);
});

test('CSV export reports its outcome', async () => {
  await page.click('#export-button');
  await page.locator('#export-msg', { hasText: 'ذخیره لغو شد.' }).waitFor();

  const target = path.join(WORK, 'export.csv');
  await page.route('**/api/export_csv', (route) =>
    route.continue({ headers: { ...route.request().headers(), 'x-save-path': target } }));
  await page.click('#export-button');
  await page.locator('#export-msg[data-kind="success"]').waitFor();
  assert.equal(await page.locator('#export-msg').textContent(), 'خروجی با موفقیت ذخیره شد' + target);
  const bytes = fs.readFileSync(target);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.toString('utf8').split('\r\n').filter(Boolean).length, 1 + TODAY_SEGMENTS.length + EARLIER_SEGMENTS.length);
  await page.unrouteAll();

  // The shown period only: today's four segments.
  const dayTarget = path.join(WORK, 'export-day.csv');
  await page.route('**/api/export_csv_period', (route) =>
    route.continue({ headers: { ...route.request().headers(), 'x-save-path': dayTarget } }));
  await page.click('#export-period');
  await page.locator('#export-msg[data-kind="success"]', { hasText: dayTarget }).waitFor();
  assert.equal(fs.readFileSync(dayTarget, 'utf8').split('\r\n').filter(Boolean).length, 1 + TODAY_SEGMENTS.length);
  await page.unrouteAll();
});

// Runs one refresh as the timer would and waits until it is over.
async function refreshNow(p) {
  const before = Number(await p.evaluate(() => document.body.dataset.refreshes));
  await p.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await p.waitForFunction((n) => Number(document.body.dataset.refreshes) > n, before);
}

test('what is typed and not saved survives the refresh, in every kind of field, until it is saved', async () => {
  const typed = [
    ['#pv-never', 'fill', 'keepass'],
    ['#pv-titles', 'fill', 'thunderbird'],
    ['#poll-interval', 'fill', '۷'],
    ['#idle-threshold', 'fill', '۹'],
    ['#streak-threshold', 'fill', '۳۳'],
    ['#pv-private', 'check', null],
  ];
  if (await page.isChecked('#pv-private')) typed.pop();
  for (const [field, how, value] of typed) {
    if (how === 'fill') await page.fill(field, value);
    else await page.click(`label[for=${field.slice(1)}]`);
  }
  await page.click('#sec-tasks h2'); // the focus leaves every edited field
  await refreshNow(page);
  for (const [field, how, value] of typed) {
    if (how === 'fill') assert.equal(await page.inputValue(field), value, field);
    else assert.equal(await page.isChecked(field), true, field);
  }
  await page.click('#privacy-form button[type=submit]');
  await page.locator('#pv-msg[data-kind="success"]').waitFor();
  const stored = await api('get_privacy');
  assert.deepEqual([stored.never_record_programs, stored.never_store_title_programs], [['keepass'], ['thunderbird']]);
  // Saved: a change made elsewhere shows at the next refresh.
  await api('save_privacy', { ...stored, never_record_programs: ['keepassxc'] });
  await refreshNow(page);
  assert.equal(await page.inputValue('#pv-never'), 'keepassxc');
  // The settings fields typed into and never saved still hold the typing.
  assert.equal(await page.inputValue('#poll-interval'), '۷');
  await api('save_privacy', { ...stored, never_record_programs: [], never_store_title_programs: [], hide_private_window_titles: false });
  for (const form of ['#poll-form', '#idle-form', '#streak-form']) await page.evaluate((f) => document.querySelector(f).reset(), form);
  await refreshNow(page);
  assert.notEqual(await page.inputValue('#poll-interval'), '۷');
  // A range being typed keeps its days through a refresh; choosing another
  // period shows that period's days again.
  await page.click('.kinds [data-kind=range]');
  await page.locator('#range-form:not([hidden])').waitFor();
  await page.click('#range-first .df-day');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('۳');
  await page.click('#sec-tasks h2');
  const typedFirst = await page.$eval('#range-first .df-day', (f) => f.value);
  await refreshNow(page);
  assert.equal(await page.$eval('#range-first .df-day', (f) => f.value), typedFirst);
  await page.click('.kinds [data-kind=day]');
  await page.click('.kinds [data-kind=range]');
  await page.locator('#range-form:not([hidden])').waitFor();
  assert.equal(await page.$eval('#range-first', (f) => f.value), await page.$eval('#range-last', (f) => f.value));
  await page.click('.kinds [data-kind=day]');
});

test('refreshes every 30 seconds while visible, not while hidden, and at once on return', async () => {
  const ctx = await browser.newContext({ viewport: { width: 900, height: 650 } });
  await ctx.clock.install();
  await ctx.addInitScript(() => {
    window.__hidden = false;
    Object.defineProperty(Document.prototype, 'visibilityState', {
      configurable: true,
      get() { return window.__hidden ? 'hidden' : 'visible'; },
    });
  });
  const p = await ctx.newPage();
  let loads = 0;
  const isLoad = (r) => methodsOf(r).includes('get_today_summary');
  p.on('request', (r) => { if (isLoad(r)) loads += 1; });
  await p.goto(bridge.open);
  await p.waitForSelector('body[data-loaded="true"]');
  assert.equal(loads, 1);

  let next = p.waitForRequest(isLoad);
  await p.clock.runFor(30_000);
  await next;
  assert.equal(loads, 2);

  await p.evaluate(() => { window.__hidden = true; });
  await p.clock.runFor(95_000);
  await p.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(loads, 2);

  next = p.waitForRequest(isLoad);
  await p.evaluate(() => { window.__hidden = false; document.dispatchEvent(new Event('visibilitychange')); });
  await next;
  assert.equal(loads, 3);
  await ctx.close();
});

test('fits 900×650 without horizontal scrolling; screenshots in both themes', async () => {
  for (const scheme of ['light', 'dark']) {
    const { ctx, p } = scheme === 'light' ? { ctx: context, p: page } : await launch('dark');
    await p.evaluate(() => window.scrollTo(0, 0));
    await p.evaluate(() => document.fonts.ready);
    const widths = await p.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.ok(widths[0] <= widths[1], `page is ${widths[0]} px wide in a ${widths[1]} px window`);
    assert.equal(await p.evaluate(() => document.fonts.check('16px Vazirmatn', 'امروز')), true);
    await p.waitForTimeout(500); // let the charts' short animation settle for the picture
    const sizes = await p.evaluate(new Function(CHART_SIZE_CHECK));
    assert.ok(sizes.every((s) => s.ok), JSON.stringify(sizes));
    await p.screenshot({ path: path.join(ARTIFACTS, `dashboard-${scheme}.png`) });
    await p.screenshot({ path: path.join(ARTIFACTS, `dashboard-${scheme}-full.png`), fullPage: true });
    if (ctx !== context) await ctx.close();
  }
});

// The page asks for its modules at once by a list in its head: a module the
// list misses is fetched a level late, one it names and nothing imports is
// fetched for nothing.
test('the preloaded modules are exactly the ones the page imports', () => {
  const folder = path.join(WORK, 'resources', 'frontend');
  const html = fs.readFileSync(path.join(folder, 'index.html'), 'utf8');
  const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
  const imported = new Set();
  const visit = (file) => {
    if (imported.has(file)) return;
    imported.add(file);
    const text = fs.readFileSync(path.join(folder, file), 'utf8');
    for (const m of text.matchAll(/^import .* from '\.\/([^']+)';$/gm)) visit(m[1]);
  };
  for (const m of html.matchAll(/<script type="module" src="([^"]+)">/g)) visit(m[1]);
  assert.deepEqual([...preloaded].sort(), [...imported].sort());
});

test('no content-security violations, page errors or dialogs', async () => {
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(dialogs, []);
});
