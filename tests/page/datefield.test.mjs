// The page's Solar Hijri date field in Chromium against orvanta-bridge-server:
// the table of entries, Intl's calendar agreeing with the page's conversion,
// typing in either digit set, the month grid by keyboard, the days the custom
// range and the corrections card send to the bridge, and the layout from
// 600 px wide up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { ARTIFACTS, copyWork, openDashboard, startBridge } from './harness.mjs';
import { FIELD_CASES, RUN_FIELD_CASES, SHOWN, INTL_AGREEMENT, RECORD_CALLS, callsOf } from './datefield-cases.mjs';

const WORK = copyWork('datefield');

let server;
let browser;
let page;
const pageErrors = [];

before(async () => {
  const started = await startBridge(WORK);
  server = started.child;
  ({ browser, page } = await openDashboard(started, { width: 960, errors: pageErrors }));
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
});

const calls = () => page.evaluate(() => window.__calls);

test('date field: month lengths, leap years, both digit sets, out-of-range entries', async () => {
  const { out, shown, changes } = await page.evaluate(new Function(RUN_FIELD_CASES), FIELD_CASES);
  FIELD_CASES.forEach(([what, , , , key, message], i) => {
    const got = out[i];
    assert.equal(got.value, key ?? '', what);
    assert.equal(got.valid, key !== null, what);
    assert.equal(got.shownInvalid, key === null, what);
    if (message) assert.ok(got.message.includes(message), `${what}: «${got.message}»`);
    else assert.equal(got.message, '', what);
  });
  assert.deepEqual(shown, SHOWN);
  // One change event per entry that changed the value, none for values set from code.
  assert.equal(changes, FIELD_CASES.filter(([, , , , key]) => key !== null).length);
});

test('date field: the page\'s conversion agrees with Intl\'s Persian calendar, 1970 to 2100', async () => {
  const result = await page.evaluate(new Function(INTL_AGREEMENT));
  assert.deepEqual(result.bad, []);
  assert.equal(result.days, 47847);
  assert.deepEqual(result.leap, [true, true, false, false]);
});

test('date field: typed in the corrections card, in Latin and Persian digits, the bridge gets Gregorian days', async () => {
  await page.evaluate(new Function(RECORD_CALLS));
  await page.click('#fix-from .df-day');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('30');            // two digits move on to the month
  assert.equal(await page.evaluate(() => document.activeElement.className), 'df-month');
  await page.keyboard.type('12');            // month by number, then on to the year
  assert.equal(await page.evaluate(() => document.activeElement.className), 'df-year');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('۱۴۰۳');
  await page.click('#fix-to .df-day');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('۱');
  await page.keyboard.press('Tab');
  await page.selectOption('#fix-to .df-month', '1');
  await page.click('#fix-to .df-year');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('1404');
  await page.keyboard.press('Tab');
  assert.equal(await page.inputValue('#fix-from .df-day'), '۳۰');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('fix-from').value, document.getElementById('fix-to').value]),
    ['2025-03-20', '2025-03-21']);
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'get_unclassified' && c[1][1] === '2025-03-21'));
  assert.deepEqual(callsOf(await calls(), 'get_unclassified').at(-1), ['2025-03-20', '2025-03-21']);
  // 31 Mehr: shown as invalid, never sent as another day.
  await page.evaluate(new Function(RECORD_CALLS));
  await page.click('#fix-to .df-day');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('31');
  await page.selectOption('#fix-to .df-month', '7');
  await page.click('#sec-corrections h2');
  await page.locator('#fix-to .df-msg', { hasText: 'مهر فقط ۳۰ روز دارد.' }).waitFor();
  assert.equal(await page.evaluate(() => document.getElementById('fix-to').value), '');
  await page.click('#reapply-preview');
  await page.locator('#fix-msg', { hasText: 'ابتدا و پایان بازه' }).waitFor();
  assert.deepEqual(callsOf(await calls(), 'preview_reapply'), []);
});

test('date field: the custom range sends its days; one day and a new year read well; a bad range is refused', async () => {
  await page.click('.kinds [data-kind=range]');
  await page.locator('#range-form:not([hidden])').waitFor();
  const type = async (id, day, month, year) => {
    await page.click(`#${id} .df-day`);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(day);
    await page.selectOption(`#${id} .df-month`, month);
    await page.click(`#${id} .df-year`);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(year);
  };
  const submit = async () => {
    await page.evaluate(new Function(RECORD_CALLS));
    await page.keyboard.press('Enter');
  };
  await type('range-first', '29', '12', '1404');
  await type('range-last', '۱', '1', '۱۴۰۵');
  await submit();
  await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'get_period_report'));
  assert.deepEqual(callsOf(await calls(), 'get_period_report')[0], ['2026-03-20', '2026-03-21']);
  // The title changes when the reply is drawn, a moment after the call.
  await page.locator('#period-title', { hasText: /^۲۹ اسفند ۱۴۰۴ تا ۱ فروردین ۱۴۰۵$/ }).waitFor();

  await type('range-first', '26', '9', '1405');
  await type('range-last', '26', '9', '1405');
  await submit();
  await page.locator('#period-title', { hasText: /^۲۶ آذر ۱۴۰۵$/ }).waitFor();
  assert.deepEqual(callsOf(await calls(), 'get_period_report')[0], ['2026-12-17', '2026-12-17']);

  await type('range-last', '25', '9', '1405');
  await submit();
  await page.locator('#range-form .form-msg', { hasText: 'تاریخ پایان نباید پیش از تاریخ شروع باشد و بازه نباید بیش از ده سال باشد.' }).waitFor();
  // A field that is not a real day speaks for itself; nothing is asked.
  await type('range-first', '30', '12', '1404');
  await submit();
  await page.locator('#range-first .df-msg', { hasText: 'کبیسه نیست' }).waitFor();
  assert.equal(await page.textContent('#range-form .form-msg'), '');
  assert.deepEqual(callsOf(await calls(), 'get_period_report'), []);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'df-day');
});

test('date field: the month grid by keyboard, right to left from Saturday; Escape closes', async () => {
  await page.evaluate(() => { document.getElementById('range-first').value = '2026-12-17'; });
  await page.focus('#range-first .df-open');
  await page.keyboard.press('Enter');
  const pop = page.locator('#range-first .df-pop');
  await pop.waitFor();
  const grid = await pop.evaluate((p) => ({
    title: p.querySelector('.df-title').textContent,
    heads: [...p.querySelectorAll('th')].map((th) => [th.textContent, th.getBoundingClientRect().left]),
    focused: document.activeElement.getAttribute('aria-label'),
    // 1 Azar 1405 is a Sunday: the second column.
    firstColumn: p.querySelector('.df-day-btn[data-day="1"]').closest('td').cellIndex,
  }));
  assert.equal(grid.title, 'آذر ۱۴۰۵');
  assert.deepEqual(grid.heads.map((h) => h[0]), ['ش', 'ی', 'د', 'س', 'چ', 'پ', 'ج']);
  assert.ok(grid.heads[0][1] > grid.heads[6][1], 'Saturday is on the right');
  assert.equal(grid.focused, '۲۶ آذر ۱۴۰۵');
  assert.equal(grid.firstColumn, 1);
  await page.screenshot({ path: path.join(ARTIFACTS, 'datefield-grid.png') });
  const focused = () => page.evaluate(() => document.activeElement.getAttribute('aria-label'));
  await page.keyboard.press('ArrowLeft');
  assert.equal(await focused(), '۲۷ آذر ۱۴۰۵');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), '۴ دی ۱۴۰۵');
  await page.keyboard.press('PageUp');
  assert.equal(await focused(), '۴ آذر ۱۴۰۵');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Enter');
  await pop.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.getElementById('range-first').value), '2026-11-24');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'df-open');
  await page.keyboard.press('Enter');
  await pop.waitFor();
  await page.keyboard.press('Escape');
  await pop.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.getElementById('range-first').value), '2026-11-24');
});

test('date field: usable from 600 px wide up, the grid inside the window', async () => {
  await page.click('.kinds [data-kind=range]');
  for (const width of [600, 700, 960, 1400]) {
    await page.setViewportSize({ width, height: 800 });
    for (const id of ['range-last', 'fix-to']) {
      await page.locator(`#${id}`).scrollIntoViewIfNeeded();
      await page.click(`#${id} .df-open`);
      const fit = await page.evaluate((fieldId) => {
        const pop = document.querySelector(`#${fieldId} .df-pop`).getBoundingClientRect();
        const parts = document.querySelector(`#${fieldId} .df-parts`).getBoundingClientRect();
        const doc = document.documentElement;
        return { scroll: doc.scrollWidth <= doc.clientWidth, pop: pop.left >= 0 && pop.right <= doc.clientWidth,
          parts: parts.left >= 0 && parts.right <= doc.clientWidth, oneLine: parts.height < 40 };
      }, id);
      assert.deepEqual(fit, { scroll: true, pop: true, parts: true, oneLine: true }, `${id} at ${width} px`);
      if (width === 600 && id === 'fix-to') await page.screenshot({ path: path.join(ARTIFACTS, 'datefield-600.png') });
      await page.keyboard.press('Escape');
    }
  }
  await page.setViewportSize({ width: 960, height: 800 });
  // The month holding the range chosen above (in آذر ۱۴۰۵, whatever today
  // is), its title month, then year.
  await page.click('.kinds [data-kind=month]');
  await page.locator('#period-title', { hasText: /^آذر ۱۴۰۵$/ }).waitFor();
  assert.deepEqual(pageErrors, []);
});
