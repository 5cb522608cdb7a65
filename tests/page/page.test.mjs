// The dashboard page in a real browser against orvanta-bridge-server holding
// a few days of recorded segments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const WORK = process.env.ORVANTA_PAGE_WORK;
const ARTIFACTS = process.env.ORVANTA_PAGE_ARTIFACTS;
if (!WORK || !ARTIFACTS) throw new Error('run through tests/page/run.sh BUILD_DIR');

const UNCATEGORISED = 'دسته\u200cبندی\u200cنشده';
const XSS_TITLE = '<img src=x onerror=alert(1)>';
const PLAIN_KEY = 'sk-or-test-key';

const pad = (n) => String(n).padStart(2, '0');
const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const now = new Date();
const daysAgo = (n) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));
const TODAY = daysAgo(0);

// Today: 1 h 30 min of coding, 40 min of browsing, 5 min uncategorised.
const TODAY_SEGMENTS = [
  ['code', 'main.cpp — orvanta', 'برنامه‌نویسی', `${TODAY}T00:10:00`, 3600],
  ['firefox', 'Docs, "quoted" — Firefox', 'مرور وب', `${TODAY}T00:20:00.250000`, 2400],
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

function seed(rows) {
  const script = [
    'import json, sqlite3, sys',
    'c = sqlite3.connect(sys.argv[1])',
    'c.executemany("INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds) VALUES (?, ?, ?, ?, ?)", json.loads(sys.argv[2]))',
    'c.commit()',
  ].join('\n');
  execFileSync('python3', ['-c', script, path.join(WORK, 'orvanta.db'), JSON.stringify(rows)]);
}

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

function startBridge(serviceUrl) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, HOME: path.join(WORK, 'home'), XDG_CONFIG_HOME: path.join(WORK, 'home', '.config') };
    // No session bus and no display: the server never reaches the user's own
    // keyring, so the plain key in settings.json is the one in force.
    delete env.DBUS_SESSION_BUS_ADDRESS;
    delete env.DISPLAY;
    fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
    const child = spawn(path.join(WORK, 'orvanta-bridge-server'), ['0', '--service-url', serviceUrl],
      { cwd: WORK, env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (\d+)/.exec(out);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on('exit', (code) => reject(new Error('bridge server ended with ' + code)));
  });
}

async function api(method, ...args) {
  const res = await fetch(`${base}/api/${method}`, { method: 'POST', body: JSON.stringify(args) });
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
  await p.goto(base + '/');
  await p.waitForSelector('body[data-loaded="true"]');
  return { ctx, p };
}

before(async () => {
  fs.writeFileSync(path.join(WORK, 'settings.json'), JSON.stringify({ openrouter_api_key: PLAIN_KEY }));
  aiService = await startAiService();
  const started = await startBridge(`http://127.0.0.1:${aiService.address().port}/api/v1/chat/completions`);
  server = started.child;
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

test('today: total in hours and minutes, split by category', async () => {
  const total = page.locator('#today-total');
  assert.equal(await total.getAttribute('data-seconds'), '8100');
  assert.equal(await total.textContent(), '۲ ساعت و ۱۵ دقیقه');
  const legend = await page.locator('#today-legend li').allTextContents();
  assert.equal(legend.length, 3);
  assert.match(legend[0], /^برنامه‌نویسی۱ ساعت و ۳۰ دقیقه۶۷٪$/);
  assert.match(legend[2], new RegExp('^' + UNCATEGORISED + '۵ دقیقه'));
  const slices = await page.evaluate(() => window.Chart.getChart('today-chart').data.datasets[0].data);
  assert.deepEqual(slices, [5400, 2400, 300]);
});

test('today\'s segments table: time, program, title, category, duration, newest first', async () => {
  const rows = await page.locator('#segments-table tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  assert.deepEqual(rows, [
    ['۰۰:۴۰', 'code', 'app.js — orvanta', 'برنامه‌نویسی', '۳۰ دقیقه'],
    ['۰۰:۳۰', 'xterm', XSS_TITLE, UNCATEGORISED, '۵ دقیقه'],
    ['۰۰:۲۰', 'firefox', 'Docs, "quoted" — Firefox', 'مرور وب', '۴۰ دقیقه'],
    ['۰۰:۱۰', 'code', 'main.cpp — orvanta', 'برنامه‌نویسی', '۱ ساعت'],
  ]);
});

test('a window title with markup is shown as text and runs nothing', async () => {
  assert.equal(await page.locator('#segments-table img').count(), 0);
  assert.equal(await page.locator('img').count(), 0);
  const cell = page.locator('#segments-table td', { hasText: XSS_TITLE });
  assert.equal(await cell.count(), 1);
  assert.deepEqual(dialogs, []);
});

test('the last seven days as a stacked bar chart by category', async () => {
  const chart = await page.evaluate(() => {
    const c = window.Chart.getChart('week-chart');
    return {
      stacked: c.options.scales.x.stacked && c.options.scales.y.stacked,
      days: document.getElementById('week-chart').dataset.days.split(','),
      sets: Object.fromEntries(c.data.datasets.map((d) => [d.label, d.data])),
    };
  });
  assert.equal(chart.stacked, true);
  assert.deepEqual(chart.days, [6, 5, 4, 3, 2, 1, 0].map(daysAgo));
  // Hours per day, oldest first; the day nine days back is outside the week.
  assert.deepEqual(chart.sets['برنامه‌نویسی'], [0, 0, 0, 1.5, 0, 2, 1.5]);
  assert.deepEqual(chart.sets['ارتباطات'], [1, 0, 0, 0, 0, 0, 0]);
  assert.deepEqual(chart.sets['مرور وب'], [0, 0, 0, 0, 0, 0.5, 2400 / 3600]);
});

test('week comparison shows up and down changes', async () => {
  const rows = await page.locator('#compare-table tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
  const coding = rows.find((r) => r[0] === 'برنامه‌نویسی');
  // 5 h in the seven days ending today against 1 h in the seven before: +400 %.
  assert.deepEqual(coding, ['برنامه‌نویسی', '۵ ساعت', '۱ ساعت', '▲ ۴۰۰٪']);
  const talk = rows.find((r) => r[0] === 'ارتباطات');
  assert.equal(talk[3], 'تازه');
});

test('a goal is added, changed and removed', async () => {
  await page.fill('#goal-category', '  برنامه‌نویسی ');
  await page.fill('#goal-minutes', '۱۸۰');
  await page.click('#goal-form button[type=submit]');
  const item = page.locator('#goals-list li', { hasText: 'برنامه‌نویسی' });
  await item.waitFor();
  assert.match(await item.textContent(), /۹۰ از ۱۸۰ دقیقه۵۰٪/);
  assert.deepEqual(await api('get_goals'), [{ category: 'برنامه‌نویسی', daily_target_minutes: 180 }]);

  await item.getByRole('button', { name: 'تغییر' }).click();
  assert.equal(await page.inputValue('#goal-category'), 'برنامه‌نویسی');
  await page.fill('#goal-minutes', '60');
  await page.click('#goal-form button[type=submit]');
  await page.locator('#goals-list li', { hasText: '۹۰ از ۶۰ دقیقه' }).waitFor();
  assert.match(await item.locator('.goal-pct').textContent(), /۱۰۰٪/);

  await item.getByRole('button', { name: 'حذف' }).click();
  await item.waitFor({ state: 'detached' });
  assert.equal(await page.locator('#goals-empty').isVisible(), true);
  assert.deepEqual(await api('get_goals'), []);
});

test('a goal without a category is refused on the page', async () => {
  await page.fill('#goal-category', '   ');
  await page.fill('#goal-minutes', '30');
  await page.click('#goal-form button[type=submit]');
  await page.locator('#goal-form .form-msg[data-kind="error"]').waitFor();
  assert.deepEqual(await api('get_goals'), []);
});

test('a task is added with a known category and completed', async () => {
  const options = await page.locator('#task-category option').allTextContents();
  assert.deepEqual(options, [UNCATEGORISED, 'ارتباطات', 'برنامه‌نویسی', 'مرور وب']);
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
  await page.fill('#poll-interval', '0');
  await page.click('#poll-form button[type=submit]');
  await page.locator('#poll-form .form-msg[data-kind="success"]').waitFor();
  assert.equal(await page.inputValue('#poll-interval'), '۱');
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
  // Today's 135 minutes no longer reach the threshold, so the streak is 0.
  await page.locator('#streak-days', { hasText: /^۰$/ }).waitFor();
  assert.equal(await page.locator('#streak-today-text').textContent(), '۱۳۵ از ۱۴۰ دقیقه');
  assert.equal((await api('get_streak')).threshold_minutes, 140);
});

test('settings show the API key only as present or absent', async () => {
  const badge = page.locator('#key-state');
  assert.equal(await badge.getAttribute('data-present'), 'yes');
  const html = await page.content();
  assert.equal(html.includes(PLAIN_KEY), false);
});

test('a failed call shows its message', async () => {
  await page.route('**/api/get_tasks', (route) => route.fulfill({
    status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'database is locked' }),
  }));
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
  assert.equal(await output.textContent(), 'کلید API نامعتبره.');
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
  await page.unrouteAll();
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
  p.on('request', (r) => { if (r.url().endsWith('/api/get_today_summary')) loads += 1; });
  await p.goto(base + '/');
  await p.waitForSelector('body[data-loaded="true"]');
  assert.equal(loads, 1);

  let next = p.waitForRequest('**/api/get_today_summary');
  await p.clock.runFor(30_000);
  await next;
  assert.equal(loads, 2);

  await p.evaluate(() => { window.__hidden = true; });
  await p.clock.runFor(95_000);
  await p.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(loads, 2);

  next = p.waitForRequest('**/api/get_today_summary');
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
    await p.screenshot({ path: path.join(ARTIFACTS, `dashboard-${scheme}.png`) });
    await p.screenshot({ path: path.join(ARTIFACTS, `dashboard-${scheme}-full.png`), fullPage: true });
    if (ctx !== context) await ctx.close();
  }
});

test('no content-security violations, page errors or dialogs', async () => {
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.deepEqual(pageErrors, []);
  assert.deepEqual(dialogs, []);
});
