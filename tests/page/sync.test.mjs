// Sharing with other computers, in Chromium against orvanta-bridge-server:
// the card that turns it on and off, the computers card, the choice of
// computers every report shows, and another computer's segment on the
// timeline. The other computer is made by writing its signed files into the
// sync folder as its program would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { ARTIFACTS, copyWork, dayKey, newDeviceId, newPairingCode, openDashboard, seed, startBridge, writeComputer, writeSigned } from './harness.mjs';

const WORK = copyWork('sync');
const TODAY = dayKey(new Date());
const FIRST_FOLDER = path.join(WORK, 'alone');
const SHARED = path.join(WORK, 'shared');
const PEER = { id: newDeviceId(), name: 'لپ\u200cتاپ کار', code: newPairingCode() };

// This computer: an hour of coding from 00:10; the other computer: an hour
// of browsing from 00:40. Half an hour of it on both at once.
const OWN_ROWS = [['code', 'main.cpp — orvanta', 'برنامه\u200cنویسی', `${TODAY}T00:10:00`, 3600]];
const PEER_CHANGES = [[1, 'firefox', 'Docs — Mozilla Firefox', 'مرور وب', `${TODAY}T00:40:00`, 3600]];

let server;
let bridge;
let browser;
let page;
const pageErrors = [];

async function api(method, ...args) {
  const res = await fetch(`${bridge.base}/api/${method}`, { method: 'POST', body: JSON.stringify(args), headers: bridge.headers });
  return res.json();
}

const text = (selector) => page.locator(selector).textContent();
const waitText = (selector, expected) => page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, expected]);

before(async () => {
  fs.mkdirSync(FIRST_FOLDER);
  fs.mkdirSync(SHARED);
  writeComputer(SHARED, PEER.code, { id: PEER.id, name: PEER.name, files: [PEER_CHANGES] });
  bridge = await startBridge(WORK);
  server = bridge.child;
  await api('get_today_summary');  // creates the database
  seed(WORK, OWN_ROWS);
  ({ browser, page } = await openDashboard(bridge, { permissions: ['clipboard-read', 'clipboard-write'], errors: pageErrors }));
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
});

test('moments are said as people say them, in Persian digits and Solar Hijri days', async () => {
  const got = await page.evaluate(async () => {
    const { agoText, whenText } = await import('./texts.js');
    const now = new Date(2026, 11, 18, 12, 0, 0);
    const ago = (seconds) => agoText(new Date(now - seconds * 1000), now);
    return {
      ago: [0, 59, 5 * 60, 3 * 3600 + 5, 2 * 86400, 45 * 86400, 800 * 86400, -120].map(ago),
      when: [new Date(2026, 11, 18, 9, 5), new Date(2026, 11, 17, 23, 10), new Date(2026, 11, 15, 10, 0)].map((d) => whenText(d, now)),
    };
  });
  assert.deepEqual(got.ago, ['همین حالا', 'همین حالا', '۵ دقیقه پیش', '۳ ساعت پیش', '۲ روز پیش', '۱ ماه پیش', '۲ سال پیش', 'همین حالا']);
  assert.deepEqual(got.when, ['امروز، ساعت ۰۹:۰۵', 'دیروز، ساعت ۲۳:۱۰', '۲۴ آذر ۱۴۰۵، ساعت ۱۰:۰۰']);
});

test('the first computer turns sharing on with a typed folder, shows its code to copy, and turns it off only when confirmed', async () => {
  assert.equal(await page.isVisible('#sync-off'), true);
  assert.equal(await page.isVisible('#sec-devices'), false);
  assert.equal(await page.isVisible('#device-view-box'), false);
  await page.fill('#sync-folder', FIRST_FOLDER);
  await page.click('#sync-enable');
  await page.locator('#sync-on:not([hidden])').waitFor();
  const code = await page.inputValue('#sync-pairing');
  assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){5}$/);
  const state = await api('get_sync_state');
  assert.deepEqual([state.enabled, state.folder, state.pairing_code], [true, FIRST_FOLDER, code]);
  await page.click('#sync-copy');
  await waitText('#sync-copy-msg', 'کد رونوشت شد.');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);

  // The background pass wrote this computer's files into the folder.
  await waitText('#sync-msg', 'همگام\u200cسازی روشن شد. برای افزودن رایانه\u200cای دیگر، کد جفت\u200cسازی این رایانه را در آن بنویسید.');
  assert.ok(fs.existsSync(path.join(FIRST_FOLDER, 'devices', state.this_device.id, 'manifest.json')));
  assert.match(await text('#sync-last-write'), /^آخرین نوشتن در پوشه: امروز، ساعت [۰-۹]{2}:[۰-۹]{2}$/);
  assert.equal(await page.locator('#devices-list > li').count(), 1);
  assert.match(await text('#devices-list > li[data-this]'), /این رایانه/);
  assert.equal(await page.isVisible('#devices-empty'), true);
  await page.locator('#sec-sync').screenshot({ path: path.join(ARTIFACTS, 'sync-card-on.png') });

  // Off: asked first on the card; Escape keeps it on.
  await page.click('#sync-disable');
  const ask = await text('#sync-off-text');
  assert.match(ask, /آنچه تا کنون فرستاده شده در رایانه‌های دیگر می‌ماند/);
  assert.match(ask, /چیزی پاک نمی‌شود/);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sync-off-no');
  await page.locator('#sec-sync').screenshot({ path: path.join(ARTIFACTS, 'sync-card-confirm.png') });
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#sync-off-ask'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sync-disable');
  assert.equal((await api('get_sync_state')).enabled, true);
  await page.click('#sync-disable');
  await page.click('#sync-off-yes');
  await page.locator('#sync-off:not([hidden])').waitFor();
  assert.equal(await text('#sync-form-msg'), 'همگام\u200cسازی خاموش شد. هیچ داده\u200cای از این رایانه پاک نشد.');
  assert.equal((await api('get_sync_state')).enabled, false);
  assert.equal((await api('get_period_report', TODAY, TODAY)).total_seconds, 3600);
  await page.locator('#sec-sync').screenshot({ path: path.join(ARTIFACTS, 'sync-card-off.png') });
});

test('turning sharing on refuses, in Persian, a folder or code that does not fit; the chosen folder and the other computer\'s code then join it', async () => {
  // [folder, code, the card's message]
  const refused = [
    [path.join(WORK, 'nowhere'), '', 'این پوشه پیدا نشد.'],
    [SHARED, 'ABCD-1234', 'کد جفت‌سازی درست خوانده نشد: ۲۴ حرف و رقم است، مانند آنچه رایانهٔ دیگر نشان می‌دهد.'],
    [SHARED, newPairingCode(), 'این کد با رایانه‌های این پوشه جور نیست. کد را از یکی از همان رایانه‌ها دوباره بخوانید.'],
    [SHARED, '', 'در این پوشه رایانه‌های دیگری هم هستند. کد جفت‌سازی را که یکی از آن‌ها نشان می‌دهد اینجا وارد کنید.'],
  ];
  for (const [folder, code, message] of refused) {
    await page.fill('#sync-folder', folder);
    await page.fill('#sync-code', code);
    await page.click('#sync-enable');
    await page.waitForFunction((t) => {
      const out = document.getElementById('sync-form-msg');
      return out.dataset.kind === 'error' && out.textContent === t;
    }, message);
  }
  assert.equal((await api('get_sync_state')).enabled, false);
  assert.equal(await page.isVisible('#sync-off'), true);

  // The folder chooser fills the field; the code typed is the other computer's.
  await page.fill('#sync-folder', '');
  await page.route('**/api/choose_sync_folder', (route) =>
    route.continue({ headers: { ...route.request().headers(), 'x-open-path': SHARED } }));
  await page.click('#sync-choose');
  await page.waitForFunction((f) => document.getElementById('sync-folder').value === f, SHARED);
  await page.unrouteAll();
  await page.fill('#sync-code', PEER.code);
  await page.click('#sync-enable');
  await page.locator('#sync-on:not([hidden])').waitFor();
  assert.equal(await page.inputValue('#sync-pairing'), PEER.code);
  const peer = page.locator(`#devices-list > li[data-device="${PEER.id}"]`);
  await peer.waitFor();
  assert.equal(await page.locator('#devices-list > li').first().getAttribute('data-this'), '');
  assert.equal(await peer.locator('.device-name').textContent(), PEER.name);
  assert.equal(await peer.locator('.device-segments').textContent(), '۱ فعالیت');
  assert.match(await peer.locator('.device-last').textContent(),
    /^آخرین تغییر: امروز، ساعت [۰-۹]{2}:[۰-۹]{2} \((همین حالا|۱ دقیقه پیش)\)$/);
  assert.equal(await page.isVisible('#devices-empty'), false);
  await page.locator('#sec-devices').screenshot({ path: path.join(ARTIFACTS, 'sync-devices.png') });
});

test('the computers picker: each choice is what every report then shows, time on two computers at once counted once in the total', async () => {
  await page.locator('#device-view-box:not([hidden])').waitFor();
  assert.deepEqual(await page.locator('#device-view option').allTextContents(), ['همهٔ رایانه‌ها', 'این رایانه', PEER.name]);
  // [choice, view stored, headline seconds, programs, counted-once note shown]
  const cases = [
    ['this', 'this', 3600, ['Visual Studio Code'], false],
    [PEER.id, PEER.id, 3600, ['Firefox'], false],
    ['all', 'all', 5400, ['Firefox', 'Visual Studio Code'], true],
  ];
  for (const [choice, view, seconds, programs, note] of cases) {
    await page.selectOption('#device-view', choice);
    // The period card and the timeline are drawn from separate answers.
    await page.waitForFunction(([s, names]) => document.getElementById('period-total').dataset.seconds === String(s)
      && [...document.querySelectorAll('#programs-list .program-name')].map((n) => n.textContent).sort().join('|') === names.join('|')
      && document.querySelectorAll('#timeline-track .block').length === names.length, [seconds, programs]);
    assert.equal((await api('get_sync_state')).view, view, choice);
    assert.equal(await page.isVisible('#counted-once'), note, choice);
  }
  assert.equal(await text('#period-total'), '۱ ساعت و ۳۰ دقیقه');
  assert.equal(await text('#counted-once'),
    'زمانی که هم‌زمان روی چند رایانه گذشته، در جمع کل یک بار شمرده شده است؛ دسته‌ها و برنامه‌ها زمان هر رایانه را جدا می‌شمارند.');
  // The categories count each computer's own hour.
  assert.deepEqual(await page.locator('#category-legend .legend-value').allTextContents(), ['۱ ساعت', '۱ ساعت']);
  await page.locator('#sec-period').screenshot({ path: path.join(ARTIFACTS, 'sync-picker-all.png') });
});

test('on the timeline, another computer\'s segment names its computer and sends its correction there', async () => {
  const blocks = page.locator('#timeline-track .block');
  const labels = await blocks.evaluateAll((bs) => bs.map((b) => [b.getAttribute('aria-label'), b.style.getPropertyValue('--lane')]));
  assert.deepEqual(labels, [
    ['Visual Studio Code — main.cpp — orvanta، ۰۰:۱۰ تا ۰۱:۱۰', '0'],
    [`Firefox — Docs، ۰۰:۴۰ تا ۰۱:۴۰؛ ثبت‌شده در رایانهٔ «${PEER.name}»؛ برای اصلاح، آن را در همان رایانه تغییر دهید`, '1'],
  ]);
  assert.equal(await text('#timeline-lanes'), `هر ردیف یک رایانه است، از بالا: این رایانه، «${PEER.name}»`);
  await page.focus('#timeline-track');
  await page.keyboard.press('ArrowLeft');
  const tip = page.locator('#timeline-tip');
  assert.doesNotMatch(await tip.textContent(), /ثبت‌شده در رایانه/);
  await page.keyboard.press('ArrowLeft');
  assert.match(await tip.textContent(), new RegExp(`ثبت‌شده در رایانهٔ «${PEER.name}»برای اصلاح، آن را در همان رایانه تغییر دهید$`));
  await page.locator('#sec-timeline').screenshot({ path: path.join(ARTIFACTS, 'sync-timeline.png') });
  // The corrections card lists and changes this computer's segments only, and says so.
  assert.equal(await page.isVisible('#fix-this-only'), true);
  assert.equal(await page.locator('#fix-segments tbody tr').count(), 1);
});

test('the computers card: this computer renamed, and each file refused named with its reason', async () => {
  // [name typed, the form's message]
  const names = [['   ', 'نام رایانه خالی است.'], ['رایانهٔ خانه', 'نام این رایانه ذخیره شد؛ رایانه‌های دیگر آن را پس از همگام‌سازی بعدی می‌بینند.']];
  for (const [name, message] of names) {
    await page.fill('#sync-name', name);
    await page.click('#sync-name-form button[type=submit]');
    await waitText('#sync-name-form .form-msg', message);
  }
  assert.equal((await api('get_sync_state')).this_device.name, 'رایانهٔ خانه');
  assert.equal(await page.locator('#devices-list > li[data-this] .device-name').textContent(), 'رایانهٔ خانه');

  const peerDir = path.join(SHARED, 'devices', PEER.id);
  fs.writeFileSync(path.join(peerDir, 'notes.txt'), 'not ours\n');
  writeSigned(path.join(peerDir, '000000000002.changes'),
    { format: 1, kind: 'changes', device: PEER.id, seq: 2, made_at: `${TODAY}T01:00:00`, changes: [] }, newPairingCode());
  fs.mkdirSync(path.join(SHARED, 'devices', 'stray'));
  await page.click('#sync-now');
  await waitText('#sync-msg', 'همگام‌سازی انجام شد.');
  const peer = page.locator(`#devices-list > li[data-device="${PEER.id}"] .device-problems li`);
  await page.waitForFunction(() => document.querySelector('#sync-problems li') !== null);
  assert.deepEqual(await peer.allTextContents(), [
    '000000000002.changes: امضای پرونده درست نیست: یا با کد جفت‌سازی دیگری نوشته شده یا دست خورده است.',
    'notes.txt: این پرونده از اوروانتا نیست.',
  ]);
  assert.deepEqual(await page.locator('#sync-problems li').allTextContents(), ['stray: این پرونده از اوروانتا نیست.']);
  await page.locator('#sec-devices').screenshot({ path: path.join(ARTIFACTS, 'sync-devices-problems.png') });
});

// Last: a clash stops sharing for the rest of the server's run.
test('another computer writing under this computer\'s id stops sharing, and the page says so plainly', async () => {
  const own = (await api('get_sync_state')).this_device.id;
  fs.writeFileSync(path.join(SHARED, 'devices', own, '000000000099.changes'), 'written elsewhere\n');
  await page.click('#sync-now');
  await waitText('#sync-msg', 'همگام‌سازی اکنون انجام نمی‌شود؛ علت را در بخش «رایانه‌ها» ببینید.');
  await page.locator('#sync-problems[data-clashed="true"]').waitFor();
  assert.match(await text('#sync-problems'), /رایانهٔ دیگری با شناسهٔ همین رایانه در پوشه می‌نویسد/);
  assert.equal(await text('#sync-running'),
    'رایانهٔ دیگری با شناسهٔ همین رایانه در پوشه می‌نویسد؛ همگام‌سازی متوقف شد تا داده‌ها درهم نشوند.');
  await page.locator('#sec-devices').screenshot({ path: path.join(ARTIFACTS, 'sync-clash.png') });
  assert.deepEqual(pageErrors, []);
});
