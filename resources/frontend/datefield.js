// <date-field>: a Solar Hijri date field. Day, month by name and year are
// typed in Persian or Latin digits, or a day is picked from a month grid.
// Its value is the Gregorian day key "YYYY-MM-DD" the bridge takes ('' while
// empty, incomplete or not a real day), so code written for
// <input type="date"> keeps working: value, `input` and `change` events,
// required, validity, checkValidity(), reportValidity(), validationMessage.
// A day that does not exist is shown as invalid, never moved to another day.

import { FIRST_YEAR, LAST_YEAR, MONTHS, fromJalali, monthLength, toJalali } from './jalali.js';
import { asciiDigits, dateKey, parseLocal, plainNumber } from './format.js';

// The years the field accepts.
export const MIN_YEAR = Math.max(FIRST_YEAR, 1300);
export const MAX_YEAR = Math.min(LAST_YEAR, 1499);

const TEXT = {
  day: 'روز',
  month: 'ماه',
  year: 'سال',
  open: 'انتخاب از تقویم',
  calendar: 'تقویم',
  previousMonth: 'ماه قبل',
  nextMonth: 'ماه بعد',
  weekdays: ['شنبه', 'یکشنبه', 'دوشنبه', 'سه\u200cشنبه', 'چهارشنبه', 'پنجشنبه', 'جمعه'],
  weekdayShort: ['ش', 'ی', 'د', 'س', 'چ', 'پ', 'ج'],
  required: 'تاریخ را وارد کنید.',
  incomplete: 'تاریخ کامل نیست؛ روز، ماه و سال را بنویسید.',
  digits: 'روز و سال را با رقم بنویسید.',
  dayRange: 'روز باید از ۱ تا ۳۱ باشد.',
  yearRange: `سال باید از ${plainNumber(MIN_YEAR)} تا ${plainNumber(MAX_YEAR)} باشد.`,
  monthDays: (month, days) => `${MONTHS[month - 1]} فقط ${plainNumber(days)} روز دارد.`,
  esfandCommon: (year) => `سال ${plainNumber(year)} کبیسه نیست و اسفندش ۲۹ روز دارد.`,
};

const persian = (text) => String(text).replace(/[0-9]/g, (d) => '۰۱۲۳۴۵۶۷۸۹'[d]);
const dayText = (j) => `${plainNumber(j.day)} ${MONTHS[j.month - 1]} ${plainNumber(j.year)}`;
const sameDay = (a, b) => a.year === b.year && a.month === b.month && a.day === b.day;

// The day n days after a Solar Hijri day.
function addDays(j, n) {
  const date = fromJalali(j.year, j.month, j.day);
  date.setDate(date.getDate() + n);
  return toJalali(date);
}

// The same day in the month `step` months away, held to that month's length.
function addMonths(j, step) {
  const index = j.year * 12 + (j.month - 1) + step;
  const year = Math.floor(index / 12);
  const month = index - year * 12 + 1;
  return { year, month, day: Math.min(j.day, monthLength(year, month)) };
}

let serial = 0;

class DateField extends HTMLElement {
  #built = false;
  #day;
  #month;
  #year;
  #open;
  #msg;
  #pop;
  #view = null;      // the month the grid shows: { year, month }
  #focusDay = null;  // the grid's day that holds the tab stop
  #committed = '';   // value at the last change event
  #shown = false;    // whether the message is on screen
  #custom = '';
  #monthKeys = '';
  #monthKeyTime = 0;
  #n = 0;
  #outside = null;   // closes the grid on a press elsewhere while it is open

  connectedCallback() {
    this.#build();
    const label = this.id ? document.querySelector(`label[for="${CSS.escape(this.id)}"]`) : null;
    if (label) {
      if (!label.id) label.id = this.#uid('label');
      this.setAttribute('aria-labelledby', label.id);
      if (!label.dataset.dateField) {
        label.dataset.dateField = '1';
        label.addEventListener('click', () => this.focus());
      }
    }
  }

  disconnectedCallback() {
    this.#close(false);
  }

  #uid(part) {
    return `${this.id || 'date-field'}-${part}-${this.#n}`;
  }

  #build() {
    if (this.#built) return;
    this.#built = true;
    serial += 1;
    this.#n = serial;
    // A value set before the element was defined sits on the instance; move
    // it through the setter.
    let early;
    if (Object.prototype.hasOwnProperty.call(this, 'value')) {
      early = this.value;
      delete this.value;
    }
    this.setAttribute('role', 'group');
    const input = (cls, label) => {
      const node = document.createElement('input');
      node.className = cls;
      node.setAttribute('inputmode', 'numeric');
      node.setAttribute('autocomplete', 'off');
      node.setAttribute('aria-label', label);
      node.placeholder = label;
      return node;
    };
    this.#day = input('df-day', TEXT.day);
    this.#year = input('df-year', TEXT.year);
    this.#month = document.createElement('select');
    this.#month.className = 'df-month';
    this.#month.setAttribute('aria-label', TEXT.month);
    this.#month.append(new Option(TEXT.month, ''), ...MONTHS.map((name, i) => new Option(name, String(i + 1))));
    this.#open = document.createElement('button');
    this.#open.type = 'button';
    this.#open.className = 'df-open';
    this.#open.setAttribute('aria-label', TEXT.open);
    this.#open.title = TEXT.open;
    this.#open.setAttribute('aria-haspopup', 'dialog');
    this.#open.setAttribute('aria-expanded', 'false');
    this.#open.append(calendarIcon());
    const parts = document.createElement('span');
    parts.className = 'df-parts';
    parts.append(this.#day, this.#month, this.#year, this.#open);
    this.#msg = document.createElement('span');
    this.#msg.className = 'df-msg';
    this.#msg.id = this.#uid('msg');
    this.#msg.setAttribute('aria-live', 'polite');
    this.#pop = document.createElement('div');
    this.#pop.className = 'df-pop';
    this.#pop.setAttribute('role', 'dialog');
    this.#pop.setAttribute('aria-label', TEXT.calendar);
    this.#pop.tabIndex = -1;
    this.#pop.hidden = true;
    this.replaceChildren(parts, this.#msg, this.#pop);
    for (const part of [this.#day, this.#month, this.#year]) part.setAttribute('aria-describedby', this.#msg.id);

    for (const part of [this.#day, this.#year]) {
      part.addEventListener('input', (e) => {
        e.stopPropagation();
        // Persian digits on screen whatever was typed; one character for one,
        // so the caret stays where it was.
        const start = part.selectionStart;
        const end = part.selectionEnd;
        const shown = persian(part.value);
        if (shown !== part.value) {
          part.value = shown;
          if (start !== null) part.setSelectionRange(start, end);
        }
        this.#edited();
      });
      part.addEventListener('change', (e) => {
        e.stopPropagation();
        this.#commit();
        this.#show('typing');
      });
    }
    this.#day.addEventListener('input', () => {
      if (asciiDigits(this.#day.value).trim().length === 2 && document.activeElement === this.#day) this.#month.focus();
    });
    this.#month.addEventListener('input', (e) => {
      e.stopPropagation();
      this.#edited();
    });
    this.#month.addEventListener('change', (e) => {
      e.stopPropagation();
      this.#commit();
      this.#show('typing');
    });
    this.#month.addEventListener('keydown', (e) => this.#monthKey(e));
    this.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !this.#pop.hidden) {
        e.preventDefault();
        e.stopPropagation();
        this.#close(true);
      } else if (e.key === 'Enter' && e.target !== this.#open && !this.#pop.contains(e.target)) {
        this.#commit();
        this.#show('leave');
      }
    });
    this.#open.addEventListener('click', () => (this.#pop.hidden ? this.#openGrid() : this.#close(false)));
    this.addEventListener('focusout', (e) => {
      if (e.relatedTarget && this.contains(e.relatedTarget)) return;
      // Focus leaves the field (a click elsewhere ends up here too).
      this.#close(false);
      this.#commit();
      this.#show('leave');
    });
    this.#pop.addEventListener('keydown', (e) => this.#gridKey(e));
    this.#pop.addEventListener('click', (e) => this.#gridClick(e));
    if (this.disabled) this.disabled = true;
    if (early !== undefined) this.value = early;
  }

  // --- value --------------------------------------------------------------

  // What the parts hold: { key } for a real day, { key: '', error } otherwise.
  #read() {
    this.#build();
    const dayText = asciiDigits(this.#day.value).trim();
    const yearText = asciiDigits(this.#year.value).trim();
    const month = Number(this.#month.value) || 0;
    if (!dayText && !yearText && !month) {
      return { key: '', empty: true, error: this.required ? TEXT.required : '' };
    }
    if (!dayText || !yearText || !month) return { key: '', error: TEXT.incomplete, part: !dayText ? this.#day : !month ? this.#month : this.#year };
    if (!/^\d+$/.test(dayText)) return { key: '', error: TEXT.digits, part: this.#day };
    if (!/^\d+$/.test(yearText)) return { key: '', error: TEXT.digits, part: this.#year };
    const year = Number(yearText);
    const day = Number(dayText);
    if (year < MIN_YEAR || year > MAX_YEAR) return { key: '', error: TEXT.yearRange, part: this.#year };
    if (day < 1 || day > 31) return { key: '', error: TEXT.dayRange, part: this.#day };
    const days = monthLength(year, month);
    if (day > days) {
      return { key: '', error: month === 12 ? TEXT.esfandCommon(year) : TEXT.monthDays(month, days), part: this.#day };
    }
    return { key: dateKey(fromJalali(year, month, day)), jalali: { year, month, day } };
  }

  get value() {
    return this.#read().key;
  }

  // Takes a "YYYY-MM-DD" key; anything else empties the field, as a date
  // input does. No event, as with a date input.
  set value(text) {
    this.#build();
    const date = parseLocal(text);
    const ok = date && dateKey(date) === String(text);
    const j = ok ? toJalali(date) : null;
    if (j && j.year >= MIN_YEAR && j.year <= MAX_YEAR) {
      this.#day.value = plainNumber(j.day);
      this.#month.value = String(j.month);
      this.#year.value = plainNumber(j.year);
    } else {
      this.#day.value = '';
      this.#month.value = '';
      this.#year.value = '';
    }
    this.#committed = this.value;
    this.#show('clear');
    if (!this.#pop.hidden) this.#renderGrid(this.#read().jalali || this.#focusDay);
  }

  get valueAsDate() {
    return parseLocal(this.value);
  }

  get required() { return this.hasAttribute('required'); }
  set required(on) { this.toggleAttribute('required', Boolean(on)); }

  get disabled() { return this.hasAttribute('disabled'); }
  set disabled(on) {
    this.#build();
    this.toggleAttribute('disabled', Boolean(on));
    for (const part of [this.#day, this.#month, this.#year, this.#open]) part.disabled = Boolean(on);
    if (on) this.#close(false);
  }

  get validationMessage() {
    return this.#custom || this.#read().error || '';
  }

  get validity() {
    const state = this.#read();
    const valueMissing = Boolean(state.empty && this.required);
    const badInput = Boolean(!state.empty && state.error);
    const customError = Boolean(this.#custom);
    return { valueMissing, badInput, customError, valid: !valueMissing && !badInput && !customError };
  }

  setCustomValidity(text) {
    this.#custom = String(text ?? '');
    if (this.#shown) this.#show('leave');
  }

  checkValidity() {
    const valid = this.validity.valid;
    if (!valid) this.dispatchEvent(new Event('invalid', { cancelable: true }));
    return valid;
  }

  reportValidity() {
    const valid = this.checkValidity();
    this.#show('report');
    if (!valid) (this.#read().part || this.#day).focus();
    return valid;
  }

  focus(options) {
    this.#build();
    this.#day.focus(options);
  }

  // --- events and messages -------------------------------------------------------

  #edited() {
    this.dispatchEvent(new Event('input', { bubbles: true }));
    // A real day counts at once, as in a date input; anything else when the
    // part is left.
    if (this.#read().key) this.#commit();
    // A shown message follows the typing until it is no longer true.
    if (this.#shown) this.#show('leave');
    if (!this.#pop.hidden) this.#renderGrid(this.#read().jalali || this.#focusDay);
  }

  #commit() {
    const value = this.value;
    if (value === this.#committed) return;
    this.#committed = value;
    this.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // Shows the message of what the parts hold, by the moment: while typing
  // ('typing') an unfinished entry says nothing, on leaving the field
  // ('leave') an empty one says nothing, on a check ('report') all is said;
  // 'clear' takes the message away.
  #show(moment) {
    const state = this.#read();
    let text = moment === 'clear' ? '' : this.#custom || state.error || '';
    if (moment === 'typing' && state.error === TEXT.incomplete) text = '';
    if (moment !== 'report' && state.empty) text = '';
    this.#shown = Boolean(text);
    this.#msg.textContent = text;
    this.toggleAttribute('data-invalid', Boolean(text));
    for (const part of [this.#day, this.#month, this.#year]) {
      if (text && (!state.part || state.part === part)) part.setAttribute('aria-invalid', 'true');
      else part.removeAttribute('aria-invalid');
    }
  }

  // Digits pick a month by its number (one or two of them, as typed); the
  // month's name can still be typed to find it.
  #monthKey(e) {
    const digit = asciiDigits(e.key);
    if (!/^\d$/.test(digit) || e.ctrlKey || e.altKey || e.metaKey) return;
    e.preventDefault();
    const now = Date.now();
    const keys = now - this.#monthKeyTime < 1200 && this.#monthKeys === '1' ? this.#monthKeys + digit : digit;
    this.#monthKeyTime = now;
    const month = Number(keys);
    this.#monthKeys = keys;
    if (month < 1 || month > 12) return;
    this.#month.value = String(month);
    this.#edited();
    this.#commit();
    // "1" may still become 10, 11 or 12.
    if (keys !== '1') {
      this.#monthKeys = '';
      this.#year.focus();
    }
  }

  // --- the month grid ------------------------------------------------------------

  #openGrid() {
    const today = toJalali(new Date());
    const start = this.#read().jalali || today;
    this.#pop.hidden = false;
    this.#open.setAttribute('aria-expanded', 'true');
    this.#outside = (e) => {
      if (!this.contains(e.target)) this.#close(false);
    };
    document.addEventListener('pointerdown', this.#outside, true);
    this.#renderGrid(start);
    this.#place();
    this.#focusGridDay();
  }

  #close(returnFocus) {
    if (!this.#pop || this.#pop.hidden) return;
    this.#pop.hidden = true;
    this.#open.setAttribute('aria-expanded', 'false');
    document.removeEventListener('pointerdown', this.#outside, true);
    if (returnFocus) this.#open.focus();
  }

  // Keeps the popup inside the window: it opens under the field, from its
  // right edge, and moves back in if the window's left edge cuts it.
  #place() {
    this.#pop.style.removeProperty('transform');
    const rect = this.#pop.getBoundingClientRect();
    const width = document.documentElement.clientWidth;
    let dx = 0;
    if (rect.left < 4) dx = 4 - rect.left;
    else if (rect.right > width - 4) dx = width - 4 - rect.right;
    if (dx) this.#pop.style.setProperty('transform', `translateX(${Math.round(dx)}px)`);
  }

  #renderGrid(focus) {
    // Focus inside the popup stays inside while its buttons are replaced.
    if (this.#pop.contains(document.activeElement) && document.activeElement !== this.#pop) this.#pop.focus();
    const selected = this.#read().jalali;
    const today = toJalali(new Date());
    const day = { ...focus, day: Math.min(focus.day, monthLength(focus.year, focus.month)) };
    this.#view = { year: day.year, month: day.month };
    this.#focusDay = day;

    const button = (cls, label, text) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = cls;
      b.setAttribute('aria-label', label);
      b.title = label;
      b.textContent = text;
      return b;
    };
    // Right-to-left: the previous month is on the right.
    const head = document.createElement('div');
    head.className = 'df-head';
    const title = document.createElement('span');
    title.className = 'df-title';
    title.textContent = `${MONTHS[day.month - 1]} ${plainNumber(day.year)}`;
    title.id = this.#uid('title');
    head.append(button('df-prev', TEXT.previousMonth, '→'), title, button('df-next', TEXT.nextMonth, '←'));

    const table = document.createElement('table');
    table.className = 'df-grid';
    table.setAttribute('role', 'grid');
    table.setAttribute('aria-labelledby', title.id);
    const headRow = table.createTHead().insertRow();
    TEXT.weekdayShort.forEach((short, i) => {
      const th = document.createElement('th');
      th.scope = 'col';
      th.textContent = short;
      th.title = TEXT.weekdays[i];
      th.setAttribute('abbr', TEXT.weekdays[i]);
      headRow.append(th);
    });
    const body = table.createTBody();
    const first = fromJalali(day.year, day.month, 1);
    // Columns from Saturday: JavaScript counts Sunday as 0, Saturday as 6.
    const lead = (first.getDay() + 1) % 7;
    const days = monthLength(day.year, day.month);
    let row = body.insertRow();
    for (let i = 0; i < lead; i += 1) row.insertCell();
    for (let d = 1; d <= days; d += 1) {
      if (row.cells.length === 7) row = body.insertRow();
      const j = { year: day.year, month: day.month, day: d };
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'df-day-btn';
      b.dataset.day = String(d);
      b.textContent = plainNumber(d);
      b.setAttribute('aria-label', dayText(j));
      b.tabIndex = d === day.day ? 0 : -1;
      if (selected && sameDay(selected, j)) b.setAttribute('aria-pressed', 'true');
      if (sameDay(today, j)) b.setAttribute('aria-current', 'date');
      const cell = row.insertCell();
      cell.setAttribute('role', 'gridcell');
      cell.append(b);
    }
    while (row.cells.length < 7) row.insertCell();
    this.#pop.replaceChildren(head, table);
  }

  #focusGridDay() {
    const b = this.#pop.querySelector(`.df-day-btn[data-day="${this.#focusDay.day}"]`);
    if (b) b.focus();
  }

  #moveTo(j) {
    if (j.year < MIN_YEAR || j.year > MAX_YEAR) return;
    this.#renderGrid(j);
    this.#focusGridDay();
  }

  #gridKey(e) {
    if (e.key === 'Escape') return;  // the field's own handler closes
    const b = e.target.closest('.df-day-btn');
    if (!b) return;
    const j = { ...this.#view, day: Number(b.dataset.day) };
    const column = (fromJalali(j.year, j.month, j.day).getDay() + 1) % 7;
    const moves = {
      ArrowRight: () => addDays(j, -1),   // right-to-left: right is earlier
      ArrowLeft: () => addDays(j, 1),
      ArrowUp: () => addDays(j, -7),
      ArrowDown: () => addDays(j, 7),
      PageUp: () => addMonths(j, e.shiftKey ? -12 : -1),
      PageDown: () => addMonths(j, e.shiftKey ? 12 : 1),
      Home: () => addDays(j, -column),
      End: () => addDays(j, 6 - column),
    };
    if (!moves[e.key]) return;
    e.preventDefault();
    this.#moveTo(moves[e.key]());
  }

  #gridClick(e) {
    const target = e.target.closest('button');
    if (!target) return;
    if (target.classList.contains('df-prev') || target.classList.contains('df-next')) {
      const step = target.classList.contains('df-prev') ? -1 : 1;
      const j = addMonths(this.#focusDay, step);
      if (j.year < MIN_YEAR || j.year > MAX_YEAR) return;
      this.#renderGrid(j);
      this.#pop.querySelector(step < 0 ? '.df-prev' : '.df-next').focus();
      return;
    }
    if (!target.classList.contains('df-day-btn')) return;
    const j = { ...this.#view, day: Number(target.dataset.day) };
    this.#day.value = plainNumber(j.day);
    this.#month.value = String(j.month);
    this.#year.value = plainNumber(j.year);
    this.#edited();
    this.#commit();
    this.#show('leave');
    this.#close(true);
  }
}

function calendarIcon() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M4 1v2M12 1v2M1.5 3.5h13v11h-13zM1.5 6.5h13M4 9h2M7 9h2M10 9h2M4 12h2M7 12h2');
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.3');
  svg.append(path);
  return svg;
}

if (!customElements.get('date-field')) customElements.define('date-field', DateField);
