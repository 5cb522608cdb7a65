// The Solar Hijri date field's cases and in-page checks, shared by the
// Chromium (datefield.test.mjs) and WebKitGTK (webkit.test.mjs) runs.

// [what, day, month (number), year, Gregorian key or null, part of the message]
export const FIELD_CASES = [
  ['first day of 1405', '1', '1', '1405', '2026-03-21'],
  ['last day of 1405, a common year', '۲۹', '12', '۱۴۰۵', '2027-03-20'],
  ['30 Esfand of a common year', '30', '12', '1405', null, 'سال ۱۴۰۵ کبیسه نیست'],
  ['30 Esfand 1404, a common year', '۳۰', '12', '۱۴۰۴', null, 'کبیسه نیست'],
  ['30 Esfand 1403, a leap year', '۳۰', '12', '۱۴۰۳', '2025-03-20'],
  ['30 Esfand 1399, a leap year', '30', '12', '1399', '2021-03-20'],
  ['31 Shahrivar', '31', '6', '1404', '2025-09-22'],
  ['31 Mehr', '31', '7', '1404', null, 'مهر فقط ۳۰ روز دارد'],
  ['30 Bahman', '30', '11', '1404', '2026-02-19'],
  ['31 Bahman', '31', '11', '1404', null, 'بهمن فقط ۳۰ روز دارد'],
  ['Arabic-Indic digits', '٢٦', '9', '١٤٠٥', '2026-12-17'],
  ['mixed digits', '2۶', '9', '14۰5', '2026-12-17'],
  ['day 0', '0', '9', '1405', null, 'روز باید'],
  ['day 32', '32', '1', '1405', null, 'روز باید'],
  ['year before the range', '1', '1', '1299', null, 'سال باید'],
  ['year after the range', '1', '1', '15000', null, 'سال باید'],
  ['letters for the day', 'ab', '1', '1405', null, 'رقم'],
  ['no month', '5', '', '1405', null, 'کامل نیست'],
];

// Runs in the page (arguments: the cases): a fresh field per case, its parts
// filled as typing would, then checked as a form would check it.
export const RUN_FIELD_CASES = `
  const cases = arguments[0];
  const f = document.createElement('date-field');
  f.required = true;
  document.body.append(f);
  let changes = 0;
  f.addEventListener('change', () => { changes += 1; });
  const out = [];
  for (const [, day, month, year] of cases) {
    f.value = '';
    for (const [sel, v] of [['.df-day', day], ['.df-month', month], ['.df-year', year]]) {
      const part = f.querySelector(sel);
      part.value = v;
      part.dispatchEvent(new Event('input', { bubbles: true }));
      part.dispatchEvent(new Event('change', { bubbles: true }));
    }
    const valid = f.reportValidity();
    out.push({ value: f.value, valid, message: f.querySelector('.df-msg').textContent, shownInvalid: f.hasAttribute('data-invalid') });
  }
  // A key set from code shows as its Solar Hijri parts; anything else empties.
  const shown = [];
  for (const key of ['2025-03-20', '2026-02-30', 'garbage', '']) {
    f.value = key;
    shown.push([f.value, f.querySelector('.df-day').value, f.querySelector('.df-month').value, f.querySelector('.df-year').value, f.validity.valueMissing]);
  }
  f.remove();
  return { out, shown, changes };
`;

// The expected answer of RUN_FIELD_CASES.
export const SHOWN = [
  ['2025-03-20', '۳۰', '12', '۱۴۰۳', false],
  ['', '', '', '', true],
  ['', '', '', '', true],
  ['', '', '', '', true],
];

// Runs in the page: every day from 1970 to 2100 through the page's
// conversion, against Intl's Persian calendar, both ways.
export const INTL_AGREEMENT = `
  return import('./jalali.js').then(({ toJalali, fromJalali, isLeapYear }) => {
    const intl = new Intl.DateTimeFormat('fa-IR-u-ca-persian-nu-latn', { year: 'numeric', month: 'numeric', day: 'numeric' });
    const bad = [];
    let days = 0;
    for (let d = new Date(1970, 0, 1); d.getFullYear() <= 2100; d = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1)) {
      days += 1;
      const p = {};
      for (const part of intl.formatToParts(d)) p[part.type] = Number(part.value);
      const j = toJalali(d);
      const back = fromJalali(j.year, j.month, j.day);
      if (p.year !== j.year || p.month !== j.month || p.day !== j.day || !back || back.getTime() !== d.getTime()) {
        bad.push(d.toDateString() + ' ' + JSON.stringify([p, j]));
        if (bad.length > 5) break;
      }
    }
    return { days, bad, leap: [1399, 1403, 1404, 1405].map(isLeapYear) };
  });
`;

// Runs in the page: records the bridge calls made over HTTP from now on.
export const RECORD_CALLS = `
  window.__calls = [];
  if (!window.__fetch) window.__fetch = window.fetch;
  window.fetch = (url, init) => {
    const method = decodeURIComponent(String(url).replace(/^.*api\\//, ''));
    const args = JSON.parse(init && init.body || '[]');
    // A batch's calls are recorded one by one.
    if (method === 'call_batch') window.__calls.push(...args[0]);
    else window.__calls.push([method, args]);
    return window.__fetch.call(window, url, init);
  };
`;

// The days of the periods a list of recorded calls asked for, by method.
export const callsOf = (calls, method) => calls.filter((c) => c[0] === method).map((c) => c[1].slice(0, 2));
