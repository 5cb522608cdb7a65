// The dashboard's classification and privacy controls in a real browser
// against orvanta-bridge-server: the searchable rules list, the title-rule
// editor with its live preview, re-applying with undo, the programs without
// a rule, the privacy settings and what the AI summary would send.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { answerWith, ARTIFACTS, copyWork, dayKey, methodsOf, openDashboard, seed, startBridge } from './harness.mjs';

// A data folder of its own, beside the other page test's.
const WORK = copyWork('classify');

const TODAY = dayKey(new Date());
const BROWSER = 'مرورگر';
const WORK_CAT = 'کار';
const UNCATEGORISED = 'دسته\u200cبندی\u200cنشده';

let server;
let base;
let bridge;  // the running server: its address, opening address and secret
let browser;
let page;
const pageErrors = [];

async function api(method, ...args) {
  const res = await fetch(`${base}/api/${method}`, { method: 'POST', body: JSON.stringify(args), headers: bridge.headers });
  return res.json();
}

before(async () => {
  const started = await startBridge(WORK);
  server = started.child;
  bridge = started;
  base = `http://127.0.0.1:${started.port}`;
  await api('get_today_summary');  // creates the database
  seed(WORK, [
    ['firefox', 'PR 12 · GitHub — Mozilla Firefox', BROWSER, `${TODAY}T00:10:00`, 600],
    ['firefox', 'اخبار روز — Mozilla Firefox', BROWSER, `${TODAY}T00:20:00`, 300],
    ['orvanta-lab', 'general', UNCATEGORISED, `${TODAY}T00:30:00`, 1200],
  ]);
  ({ browser, page } = await openDashboard(bridge, { errors: pageErrors }));
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
});

test('rules list: friendly names, search, other-system rules folded away', async () => {
  const firefox = page.locator('#rules-table tbody tr', { hasText: 'firefox-esr' });
  assert.match(await firefox.first().textContent(), /Firefox ESR/);
  assert.equal(await page.locator('#rules-table tbody tr', { hasText: '.exe' }).count(), 0);
  assert.equal(await page.locator('#rules-other').isHidden(), false);
  assert.match(await page.locator('#rules-other-summary').textContent(), /سیستم‌عامل دیگر \(۷۶\)|سیستم‌عامل دیگر \([۰-۹]+\)/);
  await page.fill('#rules-search', 'visual studio');
  const shown = await page.locator('#rules-table tbody tr').allTextContents();
  assert.ok(shown.length >= 1 && shown.every((t) => /Visual Studio/.test(t)), shown.join(' | '));
  await page.fill('#rules-search', 'هیچ‌چیز-نیست');
  assert.equal(await page.locator('#rules-no-match').isVisible(), true);
  await page.fill('#rules-search', '');
});

test('title rule editor: live preview of today, Persian error for a bad expression, then saved', async () => {
  await page.fill('#tr-pattern', 'github');
  await page.waitForSelector('#tr-preview-count');
  assert.match(await page.locator('#tr-preview').textContent(), /امروز ۱ فعالیت \(۱۰ دقیقه\) با این الگو مطابقت دارد[\s\S]*PR 12/);
  await page.check('#tr-regex');
  await page.fill('#tr-pattern', '(github');
  await page.waitForSelector('#tr-preview .form-msg');
  assert.match(await page.locator('#tr-preview').textContent(), /عبارت باقاعدهٔ معتبری نیست/);
  await page.fill('#tr-pattern', 'git(hub|lab)');
  await page.fill('#tr-program', 'firefox');
  await page.fill('#tr-category', WORK_CAT);
  await page.click('#tr-submit');
  await page.waitForSelector('#title-rules-list li');
  assert.match(await page.locator('#title-rules-list li').first().textContent(), /git\(hub\|lab\)[\s\S]*فقط Firefox[\s\S]*کار/);
  assert.deepEqual(await api('get_title_rules'),
    [{ pattern: 'git(hub|lab)', regex: true, program: 'firefox', category: WORK_CAT }]);
});

test('re-apply to today: preview, apply after a second press, undo', async () => {
  await page.click('#reapply-preview');
  await page.waitForFunction(() => /فعالیت/.test(document.getElementById('fix-msg').textContent));
  assert.match(await page.locator('#fix-msg').textContent(), /دستهٔ ۱ فعالیت \(۱۰ دقیقه\) تغییر می‌کند/);
  await page.click('#reapply-apply');
  await page.locator('#reapply-apply', { hasText: 'دستهٔ ۱ فعالیت (۱۰ دقیقه) تغییر می‌کند؛ برای تأیید دوباره کلیک کنید' }).waitFor();
  await page.click('#reapply-apply');
  await page.waitForSelector('#undo-change:not([hidden])');
  assert.equal((await api('get_today_raw')).find((r) => /GitHub/.test(r.window_title)).category, WORK_CAT);
  await page.click('#undo-change');
  await page.waitForSelector('#undo-change[hidden]', { state: 'attached' });
  assert.equal((await api('get_today_raw')).find((r) => /GitHub/.test(r.window_title)).category, BROWSER);
});

test('a program without a rule gets its category in one step, for today too', async () => {
  const row = page.locator('#unclassified-table tbody tr', { hasText: 'orvanta-lab' });
  assert.match(await row.textContent(), /orvanta-lab[\s\S]*۲۰ دقیقه/);
  await row.locator('input[list]').fill('گفتگو');
  // A reload of the table with a changed answer (a minute more) lands while
  // the category is being typed: the rebuilt row keeps the text and the focus.
  const before = await row.elementHandle();
  const undo = await answerWith(page, 'get_unclassified',
    (rows) => ({ result: rows.map((r) => ({ ...r, total_seconds: r.total_seconds + 60 })) }));
  const reloaded = page.waitForResponse((r) => methodsOf(r.request()).includes('get_unclassified'));
  await page.dispatchEvent('#fix-from', 'change');
  await reloaded;
  await page.waitForFunction((tr) => !tr.isConnected, before);
  await undo();
  assert.equal(await row.locator('input[list]').inputValue(), 'گفتگو');
  assert.ok(await row.locator('input[list]').evaluate((input) => input === document.activeElement));
  await row.locator('button').click();
  await page.waitForFunction(() => !document.querySelector('#unclassified-table tbody tr'));
  assert.equal((await api('get_category_rules'))['orvanta-lab'], 'گفتگو');
  assert.equal((await api('get_today_raw')).find((r) => r.process_name === 'orvanta-lab').category, 'گفتگو');
});

test('privacy settings are saved and the summary card shows what would be sent', async () => {
  assert.equal(await page.locator('#ai-preview').getAttribute('open'), '');
  assert.match(await page.locator('#ai-preview-text').textContent(), /مرورگر: ۱۵ دقیقه|مرورگر: 15 دقیقه/);
  await page.fill('#pv-never', 'KeePassXC\nbitwarden');
  // A switch is pressed where it is drawn: on its label.
  await page.click('label[for=pv-tasks]');
  assert.equal(await page.isChecked('#pv-tasks'), false);
  await page.click('#privacy-form button[type=submit]');
  await page.waitForFunction(() => document.getElementById('pv-msg').dataset.kind === 'success');
  const saved = await api('get_privacy');
  assert.deepEqual(saved.never_record_programs, ['bitwarden', 'keepassxc']);
  assert.equal(saved.ai_summary_include_tasks, false);
  assert.equal(saved.hide_private_window_titles, true);
  await page.locator('#ai-preview-tasks', { hasText: 'عنوان کارها فرستاده نمی‌شود' }).waitFor();
  await page.screenshot({ path: path.join(ARTIFACTS, 'classify.png'), fullPage: true });
  assert.deepEqual(pageErrors, []);
});

test('a long period is listed a page at a time, each row with its day, under its true count', async () => {
  const yesterday = dayKey(new Date(Date.now() - 86400000));
  const rows = [];
  for (let i = 0; i < 230; i += 1) {
    const day = i < 30 ? yesterday : TODAY;
    const minute = i % 200;
    rows.push(['orvanta-pager', `w${i}`, WORK_CAT, `${day}T${String(1 + Math.floor(minute / 60)).padStart(2, '0')}:${String(minute % 60).padStart(2, '0')}:00`, 60]);
  }
  seed(WORK, rows);
  await page.evaluate(([from, to]) => {
    for (const [id, v] of [['fix-from', from], ['fix-to', to]]) {
      document.getElementById(id).value = v;
      document.getElementById(id).dispatchEvent(new Event('change', { bubbles: true }));
    }
  }, [yesterday, TODAY]);
  const count = page.locator('#seg-count');
  // 230 here, and the three segments of the earlier tests today.
  await count.filter({ hasText: 'فعالیت‌های ۱ تا ۱۰۰ از ۲۳۳' }).waitFor();
  assert.equal(await page.locator('#fix-segments tbody tr').count(), 100);
  assert.equal(await page.locator('#seg-newer').isDisabled(), true);
  await page.click('#seg-older');
  await page.click('#seg-older');
  await count.filter({ hasText: 'فعالیت‌های ۲۰۱ تا ۲۳۳ از ۲۳۳' }).waitFor();
  assert.equal(await page.locator('#seg-older').isDisabled(), true);
  // The oldest rows are yesterday's, and say so.
  const last = await page.locator('#fix-segments tbody tr').last().locator('td.when').textContent();
  const yesterdayText = await page.evaluate((key) => new Intl.DateTimeFormat('fa-IR-u-ca-persian', { day: 'numeric', month: 'long' })
    .format(new Date(key + 'T12:00:00')), yesterday);
  assert.ok(last.includes(yesterdayText), `${last} / ${yesterdayText}`);
  // Deleting the period after a confirmation that names what goes.
  await page.click('#delete-period');
  await page.locator('#delete-period', { hasText: 'حذف ۲۳۳ فعالیت' }).waitFor();
  await page.click('#delete-period');
  await page.locator('#fix-segments-empty').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#seg-pager').isHidden(), true);
  await page.click('#undo-delete');
  await count.filter({ hasText: 'از ۲۳۳' }).waitFor();
  // A change that matches nothing asks nothing and says so.
  await page.fill('#match-program', 'no-such-program');
  await page.fill('#match-category', WORK_CAT);
  await page.click('#match-form button[type=submit]');
  await page.locator('#fix-msg', { hasText: 'هیچ فعالیتی با این شرط پیدا نشد.' }).waitFor();
  assert.equal(await page.locator('#match-form button[type=submit]').textContent(), 'تغییر دسته');
  assert.deepEqual(pageErrors, []);
});

test('earlier history: a file picked in the open dialog is previewed, brought in once, and undone whole', async () => {
  // A day long ago (nothing else recorded there), 10:00–10:30 local in
  // ActivityWatch's export (UTC), away from 10:20; a program no rule names.
  const y = new Date();
  y.setDate(y.getDate() - 1000);
  y.setHours(10, 0, 0, 0);
  const at = (minutes) => new Date(y.getTime() + minutes * 60000).toISOString().replace('Z', '+00:00');
  const file = path.join(WORK, 'aw-export.json');
  fs.writeFileSync(file, JSON.stringify({ buckets: {
    'aw-watcher-window_h': { type: 'currentwindow', hostname: 'h', events: [
      { timestamp: at(0), duration: 1800, data: { app: 'firefox', title: 'Docs' } },
      { timestamp: at(40), duration: 600, data: { app: 'orvanta-new-app', title: 'x' } }] },
    'aw-watcher-afk_h': { type: 'afkstatus', hostname: 'h', events: [
      { timestamp: at(0), duration: 1200, data: { status: 'not-afk' } },
      { timestamp: at(20), duration: 1200, data: { status: 'afk' } },
      { timestamp: at(40), duration: 600, data: { status: 'not-afk' } }] },
  } }));
  await page.route('**/api/choose_import_file', (route) =>
    route.continue({ headers: { ...route.request().headers(), 'x-open-path': file } }));
  await page.locator('#sec-import').scrollIntoViewIfNeeded();
  await page.click('#import-choose');
  await page.locator('#import-preview').waitFor();
  const figures = await page.locator('#import-figures li').allTextContents();
  assert.equal(figures[0], '۲ فعالیت (۳۰ دقیقه)');
  assert.match(figures.join(' | '), /۱۰ دقیقه که ActivityWatch دور بودن از رایانه شمرده است/);
  assert.match(figures.join(' | '), /برنامه‌های بی‌قانون \(۱، در «دسته‌بندی‌نشده»\): orvanta-new-app/);
  assert.equal((await api('get_undo_state')).import, null);
  await page.click('#import-run');
  await page.locator('#import-msg[data-kind="success"]', { hasText: 'آورده شد' }).waitFor();
  const undo = page.locator('#undo-import');
  await undo.waitFor();
  assert.match(await undo.textContent(), /۲ فعالیت/);
  const day = `${y.getFullYear()}-${String(y.getMonth() + 1).padStart(2, '0')}-${String(y.getDate()).padStart(2, '0')}`;
  const mine = (rows) => rows.filter((r) => ['firefox', 'orvanta-new-app'].includes(r.process_name));
  assert.deepEqual(mine(await api('get_day_timeline', day)).map((r) => [r.process_name, r.duration_seconds]),
    [['firefox', 1200], ['orvanta-new-app', 600]]);
  // The same file again brings nothing.
  await page.click('#import-choose');
  await page.locator('#import-figures li', { hasText: 'چیزی برای آوردن نیست' }).waitFor();
  assert.equal(await page.locator('#import-run').isDisabled(), true);
  await page.click('#import-cancel');
  await undo.click();
  await page.locator('#import-msg', { hasText: 'برداشته شد' }).waitFor();
  assert.deepEqual(mine(await api('get_day_timeline', day)), []);
  await undo.waitFor({ state: 'hidden' });
  await page.screenshot({ path: path.join(ARTIFACTS, 'import.png') });
  assert.deepEqual(pageErrors, []);
});
