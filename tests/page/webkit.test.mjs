// The dashboard page in WebKitGTK, the engine of the Linux window, driven
// through WebKitWebDriver (Debian's webkit2gtk-driver) with plain WebDriver
// calls. Needs a display: tests/page/run.sh runs it under with-desktop.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { ARTIFACTS, daysAgo, seed, startBridge, copyWork, CHART_SIZE_CHECK, newDeviceId, newPairingCode, writeComputer } from './harness.mjs';
import { FIELD_CASES, RUN_FIELD_CASES, SHOWN, INTL_AGREEMENT, RECORD_CALLS, callsOf } from './datefield-cases.mjs';

const TODAY = daysAgo(0);
const ROWS = [];
// Five weeks of days with a few programs each, and today.
for (let back = 34; back >= 0; back -= 1) {
  const day = daysAgo(back);
  ROWS.push(['code', 'main.cpp — orvanta — Visual Studio Code', 'برنامه‌نویسی', `${day}T00:05:00`, 3000 + back * 10]);
  ROWS.push(['firefox', 'C++ reference — Mozilla Firefox', 'مرورگر', `${day}T00:58:00`, 1500]);
  ROWS.push(['nautilus', 'Home', 'مدیریت فایل', `${day}T01:30:00`, 600]);
  ROWS.push(['telegram-desktop', 'Telegram', 'پیام‌رسان', `${day}T01:45:00`, 300 + back]);
}

let server;
let driver;
let base;
let session;
let driverUrl;
let headers;
let importFile;
let work;

function freePort() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function wd(method, route, body) {
  const res = await fetch(driverUrl + route, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}${browserLog()}`);
  return json.value;
}

// What the driver and the browser under it last wrote, to go with a failed
// call: a web process that ended shows there and nowhere else.
let driverLog;
function browserLog() {
  try {
    const lines = fs.readFileSync(driverLog, 'utf8').trim().split('\n').slice(-15);
    return lines.length && lines[0] ? '\nWebKitWebDriver and MiniBrowser wrote:\n  ' + lines.join('\n  ') : '';
  } catch {
    return '';
  }
}

const run = (script, ...args) => wd('POST', `/session/${session}/execute/sync`, { script, args });

async function waitFor(script, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await run(script)) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Waits for the page's refresh after a change to settle: the loaded flag is
// cleared first, set again by the next refresh.
async function settle(action) {
  await run('document.body.dataset.loaded = "pending";');
  await action();
  await waitFor('return document.body.dataset.loaded === "true"', 'a refresh');
  // The chart library resizes on the next animation frame.
  await run('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
}

async function keys(...values) {
  const actions = [];
  for (const v of values) actions.push({ type: 'keyDown', value: v }, { type: 'keyUp', value: v });
  await wd('POST', `/session/${session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

// A screenshot is for a person to look at, not a check: WebKitGTK answers
// "unknown error" when its view has no presented frame to copy at that
// moment. Then the page is asked whether it still answers; if it does the
// test goes on without that picture, if not the failure is the test's.
async function screenshot(name) {
  let png;
  try {
    png = await wd('GET', `/session/${session}/screenshot`);
  } catch (err) {
    await run('return document.readyState');
    console.log(`# no screenshot ${name}: ${err.message.split('\n')[0]}`);
    return;
  }
  fs.writeFileSync(path.join(ARTIFACTS, name), Buffer.from(png, 'base64'));
}

const KEY = { left: '\uE012', right: '\uE014' };

function miniBrowser() {
  for (const dir of ['/usr/lib/x86_64-linux-gnu', '/usr/lib/aarch64-linux-gnu', '/usr/lib']) {
    const candidate = path.join(dir, 'webkit2gtk-4.1', 'MiniBrowser');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('MiniBrowser of webkit2gtk-4.1 not found; run scripts/install-deps.sh test');
}

before(async () => {
  work = copyWork('webkit');
  // The open dialog of an import answers with this file.
  importFile = path.join(work, 'history.csv');
  fs.writeFileSync(importFile, '\uFEFFprocess_name,window_title,category,started_at,duration_seconds\r\n' +
    `gimp,poster.xcf,طراحی,${daysAgo(40)}T10:00:00,1500\r\n`);
  process.env.ORVANTA_BRIDGE_OPEN_PATH = importFile;
  const started = await startBridge(work);
  server = started.child;
  base = `http://127.0.0.1:${started.port}`;
  headers = started.headers;
  await fetch(`${base}/api/get_settings`, { method: 'POST', body: '[]', headers: started.headers });
  seed(work, ROWS);
  const port = await freePort();
  driverLog = path.join(ARTIFACTS, 'webkit-driver.log');
  const logFd = fs.openSync(driverLog, 'w');
  driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', logFd, logFd] });
  fs.closeSync(logFd);
  driverUrl = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i += 1) {
    try {
      await wd('GET', '/status');
      break;
    } catch (err) {
      if (i > 100) throw err;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const created = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: miniBrowser(), args: ['--automation'] } } },
  });
  session = created.sessionId;
  await wd('POST', `/session/${session}/window/rect`, { width: 1000, height: 800 });
  await wd('POST', `/session/${session}/url`, { url: started.open });
  await waitFor('return document.body.dataset.loaded === "true"', 'the first load');
});

after(async () => {
  if (session) await wd('DELETE', `/session/${session}`).catch(() => {});
  if (driver) driver.kill('SIGTERM');
  if (server) server.kill('SIGTERM');
});

test('WebKit: every chart fills its box, for a day, a week and a month, and after a resize', async () => {
  const results = {};
  for (const kind of ['day', 'week', 'month']) {
    await settle(() => run(`document.querySelector('.kinds [data-kind=${kind}]').click();`));
    results[kind] = await run(CHART_SIZE_CHECK);
    if (kind !== 'month') await screenshot(`webkit-${kind}.png`);
  }
  // After a resize the charts follow within a few frames.
  const afterResize = async (width) => {
    await wd('POST', `/session/${session}/window/rect`, { width, height: 800 });
    let sizes = [];
    for (let i = 0; i < 50; i += 1) {
      await new Promise((r) => setTimeout(r, 100));
      sizes = await run(CHART_SIZE_CHECK);
      if (sizes.length && sizes.every((s) => s.ok)) break;
    }
    return sizes;
  };
  results.narrow = await afterResize(720);
  results.wide = await afterResize(1000);
  for (const [kind, sizes] of Object.entries(results)) {
    assert.ok(sizes.length > 0, kind + ': no chart drawn');
    assert.ok(sizes.every((s) => s.ok), kind + ': ' + JSON.stringify(sizes));
  }
  // The week's bars span the card, not 300 px of it.
  const week = results.week.find((s) => s.id === 'days-chart');
  assert.ok(week && week.box[0] > 600, JSON.stringify(week));
});

test('WebKit: the period picker and the timeline by keyboard alone', async () => {
  await settle(() => run(`document.querySelector('.kinds [data-kind=day]').click();`));
  await run(`document.querySelector('.kinds [data-kind=day]').focus();`);
  await settle(() => keys(KEY.left));
  assert.equal(await run(`return document.querySelector('.kinds [aria-checked=true]').dataset.kind`), 'week');
  assert.equal(await run('return document.activeElement.dataset.kind'), 'week');
  await settle(() => keys(KEY.right));
  assert.equal(await run(`return document.querySelector('.kinds [aria-checked=true]').dataset.kind`), 'day');

  await run(`document.getElementById('timeline-track').focus();`);
  await keys(KEY.left, KEY.left);
  const tip = await run(`const t = document.getElementById('timeline-tip'); return t.hidden ? null : t.textContent;`);
  assert.match(tip, /^FirefoxC\+\+ reference/);
  await screenshot('webkit-timeline.png');
});

test('WebKit: the alert card saves what its switches and fields say', async () => {
  await run(`document.getElementById('sec-alerts').scrollIntoView();`);
  await settle(() => run(`
    for (const id of ['alert-near', 'alert-summary']) document.querySelector('label[for=' + id + ']').click();
    const set = (id, v) => { const f = document.getElementById(id); f.value = v; f.dispatchEvent(new Event('input', { bubbles: true })); };
    set('alert-summary-at', '۱۹:۴۵');
    set('alert-break-minutes', '۴۰');
    document.querySelector('#alerts-form button[type=submit]').click();`));
  await waitFor(`return document.querySelector('#alerts-form .form-msg').textContent === 'هشدارها ذخیره شد.'`, 'the save');
  const answer = await fetch(`${base}/api/get_settings`, { method: 'POST', body: '[]', headers });
  const { alerts } = await answer.json();
  assert.deepEqual([alerts.limit_near, alerts.summary_at, alerts.break_minutes, alerts.break_reminder], [true, '19:45', 40, false]);
  await screenshot('webkit-alerts.png');
});

test('WebKit: an Orvanta CSV is previewed, brought in with its own categories, and undone', async () => {
  await run(`document.getElementById('sec-import').scrollIntoView();`);
  await run(`document.querySelector('label[for=import-keep]').click(); document.getElementById('import-choose').click();`);
  await waitFor(`return !document.getElementById('import-preview').hidden`, 'the preview');
  assert.equal(await run(`return document.querySelector('#import-figures li').textContent`), '۱ فعالیت (۲۵ دقیقه)');
  await run(`document.getElementById('import-run').click();`);
  await waitFor(`return document.getElementById('import-msg').dataset.kind === 'success'`, 'the import');
  const post = async (method, ...args) =>
    (await fetch(`${base}/api/${method}`, { method: 'POST', body: JSON.stringify(args), headers })).json();
  const rows = await post('get_day_timeline', daysAgo(40));
  assert.deepEqual(rows.map((r) => [r.process_name, r.category, r.duration_seconds]), [['gimp', 'طراحی', 1500]]);
  await waitFor(`return !document.getElementById('undo-import').hidden`, 'the undo button');
  await screenshot('webkit-import.png');
  await run(`document.getElementById('undo-import').click();`);
  await waitFor(`return /برداشته شد/.test(document.getElementById('import-msg').textContent)`, 'the undo');
  assert.deepEqual(await post('get_day_timeline', daysAgo(40)), []);
});

test('WebKit: another computer joins through the sync folder; the computers card lists it and the picker switches the reports', async () => {
  const folder = path.join(work, 'shared');
  const peer = { id: newDeviceId(), name: 'رایانهٔ دفتر', code: newPairingCode() };
  const yesterday = daysAgo(1);
  fs.mkdirSync(folder);
  writeComputer(folder, peer.code, { id: peer.id, name: peer.name, files: [[[1, 'firefox', 'Docs', 'مرورگر', `${yesterday}T12:00:00`, 1800]]] });
  await run(`document.getElementById('sec-sync').scrollIntoView();
    const set = (id, v) => { const f = document.getElementById(id); f.value = v; f.dispatchEvent(new Event('input', { bubbles: true })); };
    set('sync-folder', arguments[0]);
    set('sync-code', arguments[1]);
    document.getElementById('sync-enable').click();`, folder, peer.code);
  await waitFor(`return document.querySelector('#devices-list > li[data-device="${peer.id}"] .device-segments')?.textContent === '۱ فعالیت'`,
    'the other computer in the computers card');
  assert.equal(await run(`return document.getElementById('sync-pairing').value`), peer.code);
  await screenshot('webkit-sync.png');
  await run(`document.getElementById('sec-devices').scrollIntoView();`);
  await screenshot('webkit-devices.png');

  await run('window.scrollTo(0, 0);');
  await settle(() => run(`document.getElementById('period-prev').click();`));
  assert.deepEqual(await run(`return document.getElementById('device-view-box').hidden ? null
    : [...document.querySelectorAll('#device-view option')].map((o) => o.textContent)`), ['همهٔ رایانه‌ها', 'این رایانه', peer.name]);
  const own = ROWS.filter((r) => r[3].startsWith(yesterday)).reduce((sum, r) => sum + r[4], 0);
  // [choice, seconds of yesterday shown]
  for (const [choice, seconds] of [['this', own], [peer.id, 1800], ['all', own + 1800]]) {
    await run(`const s = document.getElementById('device-view'); s.value = arguments[0]; s.dispatchEvent(new Event('change', { bubbles: true }));`, choice);
    await waitFor(`return document.getElementById('period-total').dataset.seconds === '${seconds}'`, `${choice}: ${seconds} s`);
    if (choice === peer.id) await screenshot('webkit-picker.png');
  }
  await settle(() => run(`document.getElementById('period-today').click();`));
});

test('WebKit: the day shows its total and no section failed', async () => {
  const total = await run(`return document.getElementById('period-total').dataset.seconds`);
  const expected = ROWS.filter((r) => r[3].startsWith(TODAY)).reduce((s, r) => s + r[4], 0);
  assert.equal(Number(total), expected);
  const failed = await run(`return [...document.querySelectorAll('.section-error')].filter((e) => !e.hidden).map((e) => e.textContent)`);
  assert.deepEqual(failed, []);
});

// Elements that stick out of their card (or the page) sideways, measured from
// the page's own geometry. Whatever an element inside the card clips on
// purpose (a title cut with an ellipsis, a scrolling list) is measured by its
// clipping box instead.
const OVERFLOW_CHECK = `
  const out = [];
  const doc = document.documentElement;
  if (doc.scrollWidth > doc.clientWidth) out.push('page ' + doc.scrollWidth + ' > ' + doc.clientWidth);
  for (const card of document.querySelectorAll('.card')) {
    if (!card.offsetParent) continue;
    const box = card.getBoundingClientRect();
    for (const e of card.querySelectorAll('*')) {
      if (!e.offsetParent && getComputedStyle(e).position !== 'fixed') continue;
      let clipped = false;
      for (let a = e.parentElement; a && a !== card; a = a.parentElement) {
        if (getComputedStyle(a).overflowX !== 'visible') { clipped = true; break; }
      }
      if (clipped) continue;
      const r = e.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.left < box.left - 1 || r.right > box.right + 1) {
        out.push(card.id + ' > ' + e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + '.' + e.className + ' ' +
          Math.round(r.left) + '..' + Math.round(r.right) + ' outside ' + Math.round(box.left) + '..' + Math.round(box.right));
      }
    }
  }
  return out.slice(0, 12);`;

test('WebKit: every card holds at 600, 700, 960 and 1400 px, with no sideways scroll', async () => {
  await settle(() => run(`document.querySelector('.kinds [data-kind=month]').click();`));
  const found = {};
  for (const width of [600, 700, 960, 1400]) {
    await wd('POST', `/session/${session}/window/rect`, { width, height: 900 });
    await waitFor(`return window.innerWidth <= ${width} && window.innerWidth > ${width} - 40`, `a ${width} px window`);
    await run('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    const out = await run(OVERFLOW_CHECK);
    if (out.length) found[width] = out;
    await run(`document.getElementById('sec-corrections').scrollIntoView();`);
    await screenshot(`webkit-${width}-corrections.png`);
  }
  await wd('POST', `/session/${session}/window/rect`, { width: 1000, height: 800 });
  assert.deepEqual(found, {});
});

test('WebKit: the date field\'s table of entries, and the conversion against Intl for 1970 to 2100', async () => {
  const { out, shown } = await run(RUN_FIELD_CASES, FIELD_CASES);
  FIELD_CASES.forEach(([what, , , , key, message], i) => {
    assert.equal(out[i].value, key ?? '', what);
    assert.equal(out[i].shownInvalid, key === null, what);
    if (message) assert.ok(out[i].message.includes(message), `${what}: «${out[i].message}»`);
  });
  assert.deepEqual(shown, SHOWN);
  const intl = await run(INTL_AGREEMENT);
  assert.deepEqual(intl.bad, []);
  assert.equal(intl.days, 47847);
  assert.deepEqual(intl.leap, [true, true, false, false]);
});

test('WebKit: dates typed in either digit set reach the bridge as Gregorian days; the month grid by keyboard', async () => {
  const K = { tab: '\uE004', enter: '\uE007', escape: '\uE00C', left: '\uE012' };
  const typeInto = async (id, day, month, year) => {
    await run(`const d = document.querySelector('#${id} .df-day'); d.focus(); d.select();`);
    await keys(...day);
    await run(`document.querySelector('#${id} .df-month').focus();`);
    await keys(...month);
    await run(`const y = document.querySelector('#${id} .df-year'); y.focus(); y.select();`);
    await keys(...year);
  };
  const calls = () => run('return window.__calls');
  await run(RECORD_CALLS);
  await typeInto('fix-from', '30', '12', '۱۴۰۳');
  await typeInto('fix-to', '۱', '1', '1404');
  await keys(K.tab);
  assert.deepEqual(await run(`return ['fix-from', 'fix-to'].map((id) => document.getElementById(id).value)`), ['2025-03-20', '2025-03-21']);
  await waitFor(`return window.__calls.some((c) => c[0] === 'get_unclassified' && c[1][1] === '2025-03-21')`, 'the corrections to load');
  assert.deepEqual(callsOf(await calls(), 'get_unclassified').at(-1), ['2025-03-20', '2025-03-21']);

  await settle(() => run(`document.querySelector('.kinds [data-kind=range]').click();`));
  await typeInto('range-first', '29', '12', '1404');
  await typeInto('range-last', '1', '1', '۱۴۰۵');
  await run(RECORD_CALLS);
  await settle(() => keys(K.enter));
  assert.deepEqual(callsOf(await calls(), 'get_period_report')[0], ['2026-03-20', '2026-03-21']);
  assert.equal(await run(`return document.getElementById('period-title').textContent`), '۲۹ اسفند ۱۴۰۴ تا ۱ فروردین ۱۴۰۵');

  await run(`document.querySelector('#range-first .df-open').focus();`);
  await keys(K.enter);
  assert.equal(await run('return document.activeElement.getAttribute("aria-label")'), '۲۹ اسفند ۱۴۰۴');
  await screenshot('webkit-datefield-grid.png');
  await keys(K.left, K.enter);
  assert.equal(await run(`return document.getElementById('range-first').value`), '2026-03-21');
  await keys(K.enter);
  await keys(K.escape);
  assert.equal(await run(`return document.querySelector('#range-first .df-pop').hidden`), true);
  // Open at the narrowest width the page supports: the grid stays in the window.
  await wd('POST', `/session/${session}/window/rect`, { width: 600, height: 800 });
  await waitFor('return window.innerWidth <= 600', 'a 600 px window');
  await run(`document.querySelector('#range-last .df-open').click();`);
  const fit = await run(`const r = document.querySelector('#range-last .df-pop').getBoundingClientRect();
    const doc = document.documentElement;
    return [doc.scrollWidth <= doc.clientWidth, r.left >= 0 && r.right <= doc.clientWidth];`);
  await screenshot('webkit-datefield-600.png');
  await wd('POST', `/session/${session}/window/rect`, { width: 1000, height: 800 });
  await settle(() => run(`document.querySelector('.kinds [data-kind=day]').click();`));
  assert.deepEqual(fit, [true, true]);
});
