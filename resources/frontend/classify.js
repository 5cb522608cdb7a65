// Classification the user corrects and privacy the user controls: friendly
// program names for the rules list, the title rules with a live preview,
// re-applying the rules to a period with undo, fixes by hand, the programs
// without a rule, the privacy choices and what the AI summary sends.

import { call } from './bridge.js';
import { el, replaceChildren, $ } from './dom.js';
import * as fmt from './format.js';

// Names people know programs by, keyed by process name without ".exe".
const FRIENDLY_NAMES = {
  firefox: 'Firefox', 'firefox-esr': 'Firefox ESR', chromium: 'Chromium', chrome: 'Google Chrome',
  'google-chrome': 'Google Chrome', msedge: 'Microsoft Edge', brave: 'Brave', opera: 'Opera',
  'vivaldi-bin': 'Vivaldi', vivaldi: 'Vivaldi', epiphany: 'GNOME Web', librewolf: 'LibreWolf',
  code: 'Visual Studio Code', 'code-oss': 'Code - OSS', codium: 'VSCodium', cursor: 'Cursor',
  devenv: 'Visual Studio', idea64: 'IntelliJ IDEA', pycharm64: 'PyCharm', webstorm64: 'WebStorm',
  clion64: 'CLion', rider64: 'Rider', goland64: 'GoLand', 'android-studio': 'Android Studio',
  studio64: 'Android Studio', sublime_text: 'Sublime Text', 'notepad++': 'Notepad++', gedit: 'ویرایشگر متن گنوم',
  'gnome-terminal-server': 'ترمینال گنوم', konsole: 'Konsole', xterm: 'XTerm', windowsterminal: 'Windows Terminal',
  cmd: 'خط فرمان ویندوز', powershell: 'PowerShell', pwsh: 'PowerShell', 'telegram-desktop': 'Telegram',
  telegram: 'Telegram', slack: 'Slack', discord: 'Discord', teams: 'Microsoft Teams', 'ms-teams': 'Microsoft Teams',
  zoom: 'Zoom', skype: 'Skype', thunderbird: 'Thunderbird', outlook: 'Outlook', evolution: 'Evolution',
  'soffice.bin': 'LibreOffice', soffice: 'LibreOffice', winword: 'Word', excel: 'Excel', powerpnt: 'PowerPoint',
  onenote: 'OneNote', obsidian: 'Obsidian', notion: 'Notion', evince: 'نمایشگر اسناد', okular: 'Okular',
  acrord32: 'Adobe Acrobat Reader', gimp: 'GIMP', inkscape: 'Inkscape', blender: 'Blender', figma: 'Figma',
  photoshop: 'Photoshop', vlc: 'VLC', mpv: 'mpv', spotify: 'Spotify', steam: 'Steam',
  nautilus: 'فایل‌ها (Nautilus)', explorer: 'File Explorer', dolphin: 'Dolphin', keepassxc: 'KeePassXC',
};

const isWindows = /Windows/.test(navigator.userAgent);
const baseName = (proc) => String(proc).toLowerCase().replace(/\.exe$/, '');

export function friendlyName(proc) {
  return FRIENDLY_NAMES[baseName(proc)] || null;
}

// Whether a rule names a program of another operating system (".exe" names
// outside Windows, the others on Windows).
export function forOtherSystem(proc) {
  return /\.exe$/i.test(String(proc)) !== isWindows;
}

const state = { titleRules: [], editing: -1, categories: [], period: null };

// --- small helpers ----------------------------------------------------------

function say(out, text, kind) {
  out.textContent = text || '';
  out.dataset.kind = kind || '';
}

const failText = (err) => 'درخواست انجام نشد: ' + ((err && err.message) || 'خطای ناشناخته');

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

// A destructive button asks once more on the page itself: the first press
// arms it for a few seconds, the second one acts.
function confirmingButton(button, question, action) {
  const label = button.textContent;
  let armed = null;
  const disarm = () => {
    clearTimeout(armed);
    armed = null;
    button.textContent = label;
    button.classList.remove('armed');
  };
  button.addEventListener('click', async () => {
    if (!armed) {
      button.textContent = question;
      button.classList.add('armed');
      armed = setTimeout(disarm, 6000);
      return;
    }
    disarm();
    await busy(button, action);
  });
}

function changeText(result) {
  return fmt.plainNumber(Number(result.segments) || 0) + ' بخش، ' + fmt.durationText(result.seconds);
}

function programCell(proc) {
  const friendly = friendlyName(proc);
  return el('td', { title: proc },
    friendly ? el('span', {}, friendly, ' ') : null,
    el('bdi', { dir: 'ltr', class: friendly ? 'mono muted small' : 'mono' }, proc));
}

// --- period -------------------------------------------------------------------

function period() {
  const first = $('fix-from').value;
  const last = $('fix-to').value;
  return first && last ? [first, last] : null;
}

// --- title rules ----------------------------------------------------------------

function ruleFromForm() {
  return {
    pattern: $('tr-pattern').value,
    regex: $('tr-regex').checked,
    program: $('tr-program').value.trim(),
    category: $('tr-category').value.trim(),
  };
}

function renderTitleRules() {
  const list = $('title-rules-list');
  $('title-rules-empty').hidden = state.titleRules.length > 0;
  replaceChildren(list, state.titleRules.map((rule, i) => {
    const up = el('button', { type: 'button', class: 'ghost small-btn', 'aria-label': 'بالا بردن قانون ' + (i + 1), disabled: i === 0 }, '▲');
    const down = el('button', { type: 'button', class: 'ghost small-btn', 'aria-label': 'پایین بردن قانون ' + (i + 1), disabled: i === state.titleRules.length - 1 }, '▼');
    const edit = el('button', { type: 'button', class: 'ghost small-btn' }, 'ویرایش');
    const remove = el('button', { type: 'button', class: 'ghost small-btn danger' }, 'حذف');
    up.addEventListener('click', () => saveTitleRules(swap(i, i - 1)));
    down.addEventListener('click', () => saveTitleRules(swap(i, i + 1)));
    remove.addEventListener('click', () => saveTitleRules(state.titleRules.filter((_, k) => k !== i)));
    edit.addEventListener('click', () => {
      state.editing = i;
      $('tr-pattern').value = rule.pattern;
      $('tr-regex').checked = Boolean(rule.regex);
      $('tr-program').value = rule.program || '';
      $('tr-category').value = rule.category;
      $('tr-submit').textContent = 'ذخیره‌ی تغییر قانون ' + fmt.plainNumber(i + 1);
      schedulePreview();
    });
    return el('li', { class: 'title-rule' },
      el('span', { class: 'rule-order' }, fmt.plainNumber(i + 1)),
      el('bdi', { dir: 'ltr', class: 'mono' }, rule.pattern),
      el('span', { class: 'badge' }, rule.regex ? 'عبارت باقاعده' : 'متن'),
      el('span', { class: 'muted small' }, rule.program ? 'فقط ' + (friendlyName(rule.program) || rule.program) : 'همه‌ی برنامه‌ها'),
      el('span', { dir: 'auto' }, '← ' + rule.category),
      el('span', { class: 'actions' }, up, down, edit, remove));
  }));
}

function swap(a, b) {
  const next = state.titleRules.slice();
  [next[a], next[b]] = [next[b], next[a]];
  return next;
}

async function saveTitleRules(next) {
  const out = $('tr-msg');
  try {
    const result = await call('save_title_rules', next);
    if (result && result.status === 'success') {
      state.titleRules = result.rules;
      renderTitleRules();
      say(out, 'قانون‌های عنوان ذخیره شدند؛ برای فعالیت‌های گذشته از «اعمال دوباره» استفاده کنید.', 'success');
      return true;
    }
    say(out, result && result.status === 'invalid' ? result.message : 'خطا در ذخیره‌ی قانون‌های عنوان', 'error');
  } catch (err) {
    say(out, failText(err), 'error');
  }
  return false;
}

let previewTimer = null;
let previewSeq = 0;
function schedulePreview() {
  clearTimeout(previewTimer);
  previewTimer = setTimeout(runPreview, 250);
}

async function runPreview() {
  const box = $('tr-preview');
  const rule = ruleFromForm();
  if (!rule.pattern.trim()) {
    replaceChildren(box, [el('p', { class: 'muted small' }, 'الگو را بنویسید تا ببینید امروز با کدام فعالیت‌ها جور می‌شود.')]);
    return;
  }
  const seq = ++previewSeq;
  try {
    const result = await call('preview_title_rule', { ...rule, category: rule.category || '-' });
    if (seq !== previewSeq) return;  // a newer preview is on its way
    if (result.status === 'invalid') {
      replaceChildren(box, [el('p', { class: 'form-msg', dataset: { kind: 'error' } }, result.message)]);
      return;
    }
    const examples = (result.examples || []).map((e) => el('li', {},
      el('bdi', { dir: 'ltr', class: 'mono small' }, e.process_name), ' — ', el('bdi', { dir: 'auto' }, e.window_title)));
    replaceChildren(box, [
      el('p', { class: 'small', id: 'tr-preview-count' }, result.segments
        ? 'امروز با ' + changeText(result) + ' جور می‌شود:'
        : 'امروز با هیچ فعالیتی جور نمی‌شود.'),
      examples.length ? el('ul', { class: 'preview-list' }, ...examples) : null,
    ]);
  } catch (err) {
    if (seq === previewSeq) replaceChildren(box, [el('p', { class: 'muted small' }, failText(err))]);
  }
}

async function loadTitleRules() {
  state.titleRules = await call('get_title_rules');
  renderTitleRules();
}

// --- corrections ------------------------------------------------------------------

async function loadUndoState() {
  const s = await call('get_undo_state');
  const change = s && s.category_change;
  const deletion = s && s.deletion;
  $('undo-change').hidden = !change;
  $('undo-change').textContent = change ? 'بازگرداندن آخرین تغییر دسته (' + changeText(change) + ')' : '';
  $('undo-delete').hidden = !deletion;
  $('undo-delete').textContent = deletion ? 'بازگرداندن آخرین حذف (' + changeText(deletion) + ')' : '';
}

async function loadUnclassified() {
  const p = period();
  const body = document.querySelector('#unclassified-table tbody');
  if (!p) return;
  const rows = await call('get_unclassified', ...p);
  $('unclassified-empty').hidden = rows.length > 0;
  $('unclassified-table').hidden = rows.length === 0;
  replaceChildren(body, rows.map((r) => {
    const input = el('input', { list: 'known-categories', placeholder: 'دسته', 'aria-label': 'دسته‌ی ' + r.process_name, class: 'narrow' });
    const past = el('input', { type: 'checkbox', checked: true, 'aria-label': 'اعمال بر فعالیت‌های این بازه' });
    const go = el('button', { type: 'button', class: 'small-btn' }, 'تعیین');
    go.addEventListener('click', () => busy(go, async () => {
      const out = $('fix-msg');
      if (!input.value.trim()) {
        say(out, 'دسته را بنویسید.', 'error');
        return;
      }
      try {
        const args = past.checked ? [r.process_name, input.value, ...p] : [r.process_name, input.value];
        const result = await call('assign_category', ...args);
        if (result.status !== 'success') {
          say(out, result.status === 'invalid' ? 'نام برنامه و دسته هر دو لازم‌اند.' : 'خطا در افزودن قانون دسته‌بندی', 'error');
          return;
        }
        say(out, 'قانون «' + r.process_name + '» افزوده شد' + (past.checked ? '؛ ' + changeText(result) + ' تغییر کرد.' : '.'), 'success');
        await loadCorrections();
      } catch (err) {
        say(out, failText(err), 'error');
      }
    }));
    return el('tr', {}, programCell(r.process_name), el('td', {}, fmt.durationText(r.total_seconds)),
      el('td', { class: 'edit-cell' }, input, el('label', { class: 'small' }, past, ' گذشته هم'), go));
  }));
}

async function loadPeriodSegments() {
  const p = period();
  if (!p) return;
  const rows = await call('get_segments', ...p);
  $('fix-segments-empty').hidden = rows.length > 0;
  replaceChildren(document.querySelector('#fix-segments tbody'), rows.map((s) => {
    const input = el('input', { list: 'known-categories', value: s.category, 'aria-label': 'دسته‌ی تازه', class: 'narrow' });
    const save = el('button', { type: 'button', class: 'ghost small-btn' }, 'ثبت');
    const remove = el('button', { type: 'button', class: 'ghost small-btn danger' }, 'حذف');
    save.addEventListener('click', () => busy(save, async () => {
      const out = $('fix-msg');
      try {
        const result = await call('set_segment_category', s.id, input.value);
        say(out, result.status === 'success' ? 'دسته‌ی این بخش تغییر کرد.' : result.status === 'invalid' ? 'دسته را بنویسید.' : 'خطا در اصلاح دسته‌ی بخش‌ها',
          result.status === 'success' ? 'success' : 'error');
        await loadCorrections();
      } catch (err) {
        say(out, failText(err), 'error');
      }
    }));
    confirmingButton(remove, 'حذف شود؟', async () => {
      const out = $('fix-msg');
      try {
        const result = await call('delete_segment', s.id);
        say(out, result.status === 'success' ? 'بخش حذف شد؛ می‌توانید آن را بازگردانید.' : 'خطا در حذف بخش‌ها',
          result.status === 'success' ? 'success' : 'error');
        await loadCorrections();
      } catch (err) {
        say(out, failText(err), 'error');
      }
    });
    return el('tr', {},
      el('td', {}, fmt.timeOfStamp(s.started_at)),
      programCell(s.process_name),
      el('td', { dir: 'auto', class: 'title-cell', title: s.window_title ?? '' }, s.window_title ?? ''),
      el('td', { class: 'edit-cell' }, input, save, remove),
      el('td', {}, fmt.clockDuration(s.duration_seconds)));
  }));
}

export async function loadCorrections() {
  await Promise.all([loadUndoState(), loadUnclassified(), loadPeriodSegments()]);
}

// --- privacy and the AI summary card ----------------------------------------------------

const listText = (names) => (names || []).join('\n');
const namesOf = (text) => text.split(/[\n,،]+/).map((s) => s.trim()).filter(Boolean);

export async function loadPrivacy() {
  const p = await call('get_privacy');
  if (document.activeElement !== $('pv-never')) $('pv-never').value = listText(p.never_record_programs);
  if (document.activeElement !== $('pv-titles')) $('pv-titles').value = listText(p.never_store_title_programs);
  $('pv-private').checked = Boolean(p.hide_private_window_titles);
  $('pv-tasks').checked = Boolean(p.ai_summary_include_tasks);
  replaceChildren($('pv-markers'), (p.private_window_markers || []).map((m) => el('li', {}, el('bdi', { dir: 'auto' }, m))));
}

const SENT_KEY = 'orvanta.aiSummarySent';

export async function loadSummaryPreview() {
  const box = $('ai-preview');
  const result = await call('get_ai_summary_preview');
  const text = $('ai-preview-text');
  if (result.status !== 'success') {
    text.textContent = 'امروز هنوز فعالیتی ثبت نشده است؛ چیزی فرستاده نمی‌شود.';
  } else {
    text.textContent = result.text;
  }
  $('ai-preview-tasks').textContent = result.include_tasks === false
    ? 'نام تسک‌ها فرستاده نمی‌شود.'
    : 'جمع زمان هر دسته و نام تسک‌های باز فرستاده می‌شود.';
  // Open until the first summary has been asked for.
  let sent = false;
  try {
    sent = localStorage.getItem(SENT_KEY) === '1';
  } catch (_) { /* storage unavailable: keep it open */ }
  if (!box.dataset.touched) box.open = !sent;
}

export function noteSummarySent() {
  try {
    localStorage.setItem(SENT_KEY, '1');
  } catch (_) { /* nothing to remember it in */ }
}

// --- wiring -------------------------------------------------------------------------------

export function wireClassify(refresh) {
  const today = fmt.dateKey(new Date());
  $('fix-from').value = today;
  $('fix-to').value = today;
  for (const id of ['fix-from', 'fix-to']) $(id).addEventListener('change', () => loadCorrections().catch(() => {}));

  for (const id of ['tr-pattern', 'tr-regex', 'tr-program']) $(id).addEventListener('input', schedulePreview);
  $('tr-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const rule = ruleFromForm();
    const out = $('tr-msg');
    if (!rule.pattern.trim() || !rule.category) {
      say(out, 'الگو و دسته هر دو لازم‌اند.', 'error');
      return;
    }
    const next = state.titleRules.slice();
    if (state.editing >= 0 && state.editing < next.length) next[state.editing] = rule;
    else next.push(rule);
    await busy($('tr-submit'), async () => {
      if (await saveTitleRules(next)) {
        $('tr-form').reset();
        state.editing = -1;
        $('tr-submit').textContent = 'افزودن قانون';
        schedulePreview();
      }
    });
  });

  const fixMsg = $('fix-msg');
  const withPeriod = async (work) => {
    const p = period();
    if (!p) {
      say(fixMsg, 'ابتدا و پایان بازه را انتخاب کنید.', 'error');
      return;
    }
    try {
      await work(p);
    } catch (err) {
      say(fixMsg, failText(err), 'error');
    }
  };
  $('reapply-preview').addEventListener('click', () => busy($('reapply-preview'), () => withPeriod(async (p) => {
    const result = await call('preview_reapply', ...p);
    say(fixMsg, result.segments
      ? 'با قانون‌های کنونی ' + changeText(result) + ' دسته‌ی دیگری می‌گیرد.'
      : 'همه‌ی فعالیت‌های این بازه با قانون‌های کنونی هم‌خوان‌اند.', '');
  })));
  confirmingButton($('reapply-apply'), 'اعمال شود؟ دوباره بزنید', () => withPeriod(async (p) => {
    say(fixMsg, 'در حال اعمال…', 'pending');
    const result = await call('reapply_rules', ...p);
    say(fixMsg, result.status === 'success' ? 'دسته‌ی ' + changeText(result) + ' به‌روز شد.' : 'خطا در اعمال دوباره‌ی قانون‌ها',
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  }));
  $('undo-change').addEventListener('click', () => busy($('undo-change'), () => withPeriod(async () => {
    const result = await call('undo_category_change');
    say(fixMsg, result.status === 'success' ? 'دسته‌ی ' + changeText(result) + ' بازگردانده شد.' : 'خطا در بازگرداندن آخرین تغییر',
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  })));
  confirmingButton($('delete-period'), 'همه حذف شود؟ دوباره بزنید', () => withPeriod(async (p) => {
    const result = await call('delete_period', ...p);
    say(fixMsg, result.status === 'success' ? changeText(result) + ' حذف شد؛ می‌توانید آن را بازگردانید.' : 'خطا در حذف بخش‌ها',
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  }));
  $('undo-delete').addEventListener('click', () => busy($('undo-delete'), () => withPeriod(async () => {
    const result = await call('undo_deletion');
    say(fixMsg, result.status === 'success' ? changeText(result) + ' بازگردانده شد.' : 'خطا در بازگرداندن آخرین تغییر',
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  })));

  $('match-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const button = $('match-form').querySelector('button[type=submit]');
    busy(button, () => withPeriod(async (p) => {
      const match = { program: $('match-program').value, title: $('match-title').value };
      const category = $('match-category').value;
      const preview = await call('recategorize_matching', ...p, { ...match, preview: true }, category);
      if (preview.status !== 'success') {
        say(fixMsg, 'برنامه یا متن عنوان، و دسته را بنویسید.', 'error');
        return;
      }
      if (!button.dataset.armed) {
        button.dataset.armed = '1';
        button.textContent = 'تغییر ' + changeText(preview) + '؟ دوباره بزنید';
        setTimeout(() => { delete button.dataset.armed; button.textContent = 'تغییر دسته'; }, 6000);
        return;
      }
      delete button.dataset.armed;
      button.textContent = 'تغییر دسته';
      const result = await call('recategorize_matching', ...p, match, category);
      say(fixMsg, result.status === 'success' ? 'دسته‌ی ' + changeText(result) + ' تغییر کرد.' : 'خطا در اصلاح دسته‌ی بخش‌ها',
        result.status === 'success' ? 'success' : 'error');
      await loadCorrections();
      refresh();
    }));
  });

  $('privacy-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const out = $('pv-msg');
    await busy($('privacy-form').querySelector('button[type=submit]'), async () => {
      try {
        const result = await call('save_privacy', {
          never_record_programs: namesOf($('pv-never').value),
          never_store_title_programs: namesOf($('pv-titles').value),
          hide_private_window_titles: $('pv-private').checked,
          ai_summary_include_tasks: $('pv-tasks').checked,
        });
        say(out, result.status === 'success' ? 'تنظیمات حریم خصوصی ذخیره شد؛ از نمونه‌ی بعدی به کار می‌رود.' : 'خطا در ذخیره‌ی تنظیمات حریم خصوصی',
          result.status === 'success' ? 'success' : 'error');
      } catch (err) {
        say(out, failText(err), 'error');
      }
    });
    await loadPrivacy().catch(() => {});
    await loadSummaryPreview().catch(() => {});
  });

  $('ai-preview').addEventListener('toggle', () => { $('ai-preview').dataset.touched = '1'; });
}

// The periodic refresh leaves the corrections alone while the user is
// working in them, so nothing typed there is wiped.
export async function loadClassify() {
  const busyHere = $('sec-corrections').contains(document.activeElement);
  await Promise.all([loadTitleRules(), busyHere ? loadUndoState() : loadCorrections()]);
}
