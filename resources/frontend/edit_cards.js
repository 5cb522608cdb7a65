// The cards that change what is recorded and how: friendly program names for
// the rules list, the title rules with a live preview, re-applying the rules
// to a period with undo, fixes and deletions by hand, the programs without a
// rule, the privacy choices and what the AI summary sends.

import { call } from './bridge.js';
import { el, replaceChildren, replaceEditableRows, $, busy, fillField, fieldsSaved, changed } from './dom.js';
import * as fmt from './format.js';
import { T, FRIENDLY_NAMES, failText, durationText, persianDigits } from './texts.js';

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

// A destructive button asks once more on the page itself: the first press
// says what the second would do and arms it for a few seconds; the second
// acts. `ask` gives the question, or null when there is nothing to do (it
// says why itself), and then nothing is armed.
function confirmingButton(button, ask, action) {
  const label = button.textContent;
  let timer = null;
  const disarm = () => {
    clearTimeout(timer);
    timer = null;
    button.textContent = label;
    button.classList.remove('armed');
  };
  button.addEventListener('click', (event) => {
    event.preventDefault();
    busy(button, async () => {
      if (timer === null) {
        const question = await ask();
        if (!question) return;
        button.textContent = question;
        button.classList.add('armed');
        timer = setTimeout(disarm, 6000);
        return;
      }
      disarm();
      await action();
    });
  });
}

function changeText(result) {
  return T.changeSize(Number(result.segments) || 0, durationText(result.seconds));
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
    const up = el('button', { type: 'button', class: 'ghost small-btn', 'aria-label': T.titleRuleUp(i + 1), disabled: i === 0 }, '▲');
    const down = el('button', { type: 'button', class: 'ghost small-btn', 'aria-label': T.titleRuleDown(i + 1), disabled: i === state.titleRules.length - 1 }, '▼');
    const edit = el('button', { type: 'button', class: 'ghost small-btn' }, T.titleRuleEdit);
    const remove = el('button', { type: 'button', class: 'ghost small-btn danger' }, T.ruleRemove);
    up.addEventListener('click', () => saveTitleRules(swap(i, i - 1)));
    down.addEventListener('click', () => saveTitleRules(swap(i, i + 1)));
    remove.addEventListener('click', () => saveTitleRules(state.titleRules.filter((_, k) => k !== i)));
    edit.addEventListener('click', () => {
      state.editing = i;
      $('tr-pattern').value = rule.pattern;
      $('tr-regex').checked = Boolean(rule.regex);
      $('tr-program').value = rule.program || '';
      $('tr-category').value = rule.category;
      $('tr-submit').textContent = T.titleRuleSaveEdit(i + 1);
      schedulePreview();
    });
    return el('li', { class: 'title-rule' },
      el('span', { class: 'rule-order' }, fmt.plainNumber(i + 1)),
      el('bdi', { dir: 'auto', class: 'pattern' }, rule.pattern),
      el('span', { class: 'badge' }, rule.regex ? T.titleRuleKinds.regex : T.titleRuleKinds.text),
      el('span', { class: 'muted small' }, rule.program ? T.titleRuleOnly(friendlyName(rule.program) || rule.program) : T.titleRuleAllPrograms),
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
      say(out, T.titleRulesSaved, 'success');
      return true;
    }
    say(out, result && result.status === 'invalid' ? result.message : T.titleRulesSaveFailed, 'error');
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
    replaceChildren(box, [el('p', { class: 'muted small' }, T.previewHint)]);
    return;
  }
  const seq = ++previewSeq;
  try {
    // The rule's place in the list, so an error names it as saving would.
    const number = state.editing >= 0 ? state.editing + 1 : state.titleRules.length + 1;
    const result = await call('preview_title_rule', { ...rule, category: rule.category || '-', number });
    if (seq !== previewSeq) return;  // a newer preview is on its way
    if (result.status === 'invalid') {
      replaceChildren(box, [el('p', { class: 'form-msg', dataset: { kind: 'error' } }, result.message)]);
      return;
    }
    const examples = (result.examples || []).map((e) => el('li', {},
      el('bdi', { dir: 'ltr', class: 'mono small' }, e.process_name), ' — ', el('bdi', { dir: 'auto' }, e.window_title)));
    replaceChildren(box, [
      el('p', { class: 'small', id: 'tr-preview-count' }, result.segments
        ? T.previewMatches(changeText(result))
        : T.previewNone),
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
  if (!changed('undo', s)) return;
  const change = s && s.category_change;
  const deletion = s && s.deletion;
  $('undo-change').hidden = !change;
  $('undo-change').textContent = change ? T.undoChange(changeText(change)) : '';
  $('undo-delete').hidden = !deletion;
  $('undo-delete').textContent = deletion ? T.undoDelete(changeText(deletion)) : '';
  const imported = s && s.import;
  $('undo-import').hidden = !imported;
  $('undo-import').textContent = imported ? T.undoImport(changeText(imported)) : '';
}

// --- earlier history ------------------------------------------------------------

// Pick a file, see what it would bring, then bring it (or not); the newest
// import can be undone whole.
function wireImport(refresh) {
  const msg = $('import-msg');
  let chosen = null;
  const keep = () => $('import-keep').checked;
  const hidePreview = () => {
    $('import-preview').hidden = true;
    chosen = null;
  };
  $('import-choose').addEventListener('click', () => busy($('import-choose'), async () => {
    hidePreview();
    try {
      const picked = await call('choose_import_file');
      if (!picked || typeof picked.path !== 'string') return;
      say(msg, T.importReading, '');
      const s = await call('preview_import', picked.path, keep());
      say(msg, '', '');
      $('import-file').textContent = picked.path;
      const items = [T.importSize(changeText(s))];
      if (s.days > 0) items.push(T.importDays(fmt.dayKeyText(s.first_day), fmt.dayKeyText(s.last_day), s.days));
      if (s.overlap_seconds > 0) items.push(T.importOverlap(durationText(s.overlap_seconds)));
      if (s.away_seconds > 0) items.push(T.importAway(durationText(s.away_seconds)));
      if (s.unruled_count > 0) {
        const names = s.unruled.slice(0, 8).join('، ') + (s.unruled_count > 8 ? '، …' : '');
        items.push(T.importUnruled(s.unruled_count, names));
      }
      if (!(s.segments > 0)) items.push(T.importNothing);
      replaceChildren($('import-figures'), items.map((t) => el('li', {}, t)));
      $('import-run').disabled = !(s.segments > 0);
      $('import-preview').hidden = false;
      chosen = picked.path;
    } catch (err) {
      say(msg, failText(err), 'error');
    }
  }));
  $('import-cancel').addEventListener('click', hidePreview);
  $('import-run').addEventListener('click', () => busy($('import-run'), async () => {
    if (!chosen) return;
    say(msg, T.importWriting, '');
    try {
      const result = await call('import_history', chosen, keep());
      say(msg, T.importDone(changeText(result)), 'success');
      hidePreview();
    } catch (err) {
      say(msg, failText(err), 'error');
    }
    await loadUndoState();
    refresh();
  }));
  $('undo-import').addEventListener('click', () => busy($('undo-import'), async () => {
    try {
      const result = await call('undo_import');
      say(msg, T.undoImportDone(changeText(result)), 'success');
    } catch (err) {
      say(msg, failText(err), 'error');
    }
    await loadUndoState();
    refresh();
  }));
}

async function loadUnclassified() {
  const p = period();
  const body = document.querySelector('#unclassified-table tbody');
  if (!p) return;
  const rows = await call('get_unclassified', ...p);
  if (!changed('unclassified', rows)) return;
  $('unclassified-empty').hidden = rows.length > 0;
  $('unclassified-table').hidden = rows.length === 0;
  replaceEditableRows(body, rows.map((r) => {
    const input = el('input', { list: 'known-categories', placeholder: T.categoryPlaceholder, 'aria-label': T.categoryOf(r.process_name), class: 'narrow' });
    const past = el('input', { type: 'checkbox', checked: true, 'aria-label': T.applyToPeriod });
    const go = el('button', { type: 'button', class: 'small-btn' }, T.assign);
    go.addEventListener('click', () => busy(go, async () => {
      const out = $('fix-msg');
      if (!input.value.trim()) {
        say(out, T.categoryNeeded, 'error');
        return;
      }
      try {
        const args = past.checked ? [r.process_name, input.value, ...p] : [r.process_name, input.value];
        const result = await call('assign_category', ...args);
        if (result.status !== 'success') {
          say(out, result.status === 'invalid' ? T.ruleNeedsBoth : result.message || T.ruleAddFailed, 'error');
          return;
        }
        say(out, T.ruleAssigned(r.process_name, past.checked ? changeText(result) : null), 'success');
        input.value = input.defaultValue;   // done: the reload shows the row afresh if it stays
        await loadCorrections();
      } catch (err) {
        say(out, failText(err), 'error');
      }
    }));
    return el('tr', { dataset: { key: r.process_name } }, programCell(r.process_name), el('td', {}, durationText(r.total_seconds)),
      el('td', { class: 'edit-cell' }, input, el('label', { class: 'small' }, past, T.alsoPast), go));
  }));
}

// The period's segments a page at a time, newest first: only one page is
// ever on the page, whatever the period holds.
const SEGMENT_PAGE = 100;
const segmentPage = { key: '', offset: 0, drawn: null };

async function loadPeriodSegments() {
  const p = period();
  if (!p) return;
  const key = p.join('|');
  if (key !== segmentPage.key) segmentPage.offset = 0;
  segmentPage.key = key;
  let page = await call('get_segment_page', ...p, segmentPage.offset, SEGMENT_PAGE);
  const total = Number(page.total) || 0;
  if (segmentPage.offset > 0 && segmentPage.offset >= total) {
    // The last page emptied (deletions): show the one before it.
    segmentPage.offset = Math.max(0, Math.floor((total - 1) / SEGMENT_PAGE) * SEGMENT_PAGE);
    page = await call('get_segment_page', ...p, segmentPage.offset, SEGMENT_PAGE);
  }
  // The same answer (the bridge hands back the same object) needs no redraw.
  if (page === segmentPage.drawn) return;
  segmentPage.drawn = page;
  const rows = Array.isArray(page.segments) ? page.segments : [];
  $('fix-segments-empty').hidden = rows.length > 0;
  $('seg-pager').hidden = total === 0;
  $('seg-count').textContent = total === 0 ? ''
    : T.segmentPageText(segmentPage.offset + 1, segmentPage.offset + rows.length, total, durationText(page.total_seconds));
  $('seg-newer').disabled = segmentPage.offset === 0;
  $('seg-older').disabled = segmentPage.offset + rows.length >= total;
  replaceEditableRows(document.querySelector('#fix-segments tbody'), rows.map((s) => {
    const input = el('input', { list: 'known-categories', value: s.category, 'aria-label': T.newCategory, class: 'narrow' });
    const save = el('button', { type: 'button', class: 'ghost small-btn' }, T.segmentSave);
    const remove = el('button', { type: 'button', class: 'ghost small-btn danger' }, T.segmentRemove);
    save.addEventListener('click', () => busy(save, async () => {
      const out = $('fix-msg');
      try {
        const result = await call('set_segment_category', s.id, input.value);
        if (result.status === 'success') input.defaultValue = input.value;   // saved: the reload shows the stored text
        say(out, result.status === 'success' ? T.segmentRecategorised : result.status === 'invalid' ? T.categoryNeeded : T.recategoriseFailed,
          result.status === 'success' ? 'success' : 'error');
        await loadCorrections();
      } catch (err) {
        say(out, failText(err), 'error');
      }
    }));
    confirmingButton(remove, () => T.segmentRemoveConfirm, async () => {
      const out = $('fix-msg');
      try {
        const result = await call('delete_segment', s.id);
        say(out, result.status === 'success' ? T.segmentRemoved : T.deleteFailed,
          result.status === 'success' ? 'success' : 'error');
        await loadCorrections();
      } catch (err) {
        say(out, failText(err), 'error');
      }
    });
    return el('tr', { dataset: { key: String(s.id) } },
      el('td', { class: 'when' }, el('span', { class: 'when-day' }, fmt.dateOfStamp(s.started_at)), ' ',
        el('span', { class: 'when-time' }, fmt.timeOfStamp(s.started_at))),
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
  if (!changed('privacy', p)) return;
  fillField($('pv-never'), listText(p.never_record_programs));
  fillField($('pv-titles'), listText(p.never_store_title_programs));
  fillField($('pv-private'), Boolean(p.hide_private_window_titles));
  fillField($('pv-tasks'), Boolean(p.ai_summary_include_tasks));
  replaceChildren($('pv-markers'), (p.private_window_markers || []).map((m) => el('li', {}, el('bdi', { dir: 'auto' }, m))));
}

const SENT_KEY = 'orvanta.aiSummarySent';

export async function loadSummaryPreview() {
  const box = $('ai-preview');
  const result = await call('get_ai_summary_preview');
  if (!changed('summary-preview', result)) return;
  const text = $('ai-preview-text');
  if (result.status !== 'success') {
    text.textContent = T.aiPreviewEmpty;
  } else {
    // The request keeps its Latin digits; the page shows it with Persian ones.
    text.textContent = persianDigits(result.text);
  }
  $('ai-preview-tasks').textContent = result.include_tasks === false
    ? T.aiPreviewNoTasks
    : T.aiPreviewWithTasks;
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

export function wireEditCards(refresh) {
  wireImport(refresh);
  const today = fmt.dateKey(new Date());
  $('fix-from').value = today;
  $('fix-to').value = today;
  for (const id of ['fix-from', 'fix-to']) $(id).addEventListener('change', () => loadCorrections().catch(() => {}));
  const turnPage = (direction) => {
    segmentPage.offset = Math.max(0, segmentPage.offset + direction * SEGMENT_PAGE);
    loadPeriodSegments().catch((err) => say($('fix-msg'), failText(err), 'error'));
  };
  $('seg-newer').addEventListener('click', () => turnPage(-1));
  $('seg-older').addEventListener('click', () => turnPage(1));

  for (const id of ['tr-pattern', 'tr-regex', 'tr-program']) $(id).addEventListener('input', schedulePreview);
  $('tr-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    const rule = ruleFromForm();
    const out = $('tr-msg');
    if (!rule.pattern.trim() || !rule.category) {
      say(out, T.titleRuleNeedsBoth, 'error');
      return;
    }
    const next = state.titleRules.slice();
    if (state.editing >= 0 && state.editing < next.length) next[state.editing] = rule;
    else next.push(rule);
    await busy($('tr-submit'), async () => {
      if (await saveTitleRules(next)) {
        $('tr-form').reset();
        state.editing = -1;
        $('tr-submit').textContent = T.titleRuleAdd;
        schedulePreview();
      }
    });
  });

  const fixMsg = $('fix-msg');
  const withPeriod = async (work) => {
    const p = period();
    if (!p) {
      say(fixMsg, T.periodNeeded, 'error');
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
    if (result.status !== 'success') {
      say(fixMsg, result.message || T.reapplyFailed, 'error');
      return;
    }
    say(fixMsg, result.segments
      ? T.reapplyPreview(changeText(result))
      : T.reapplyNothing, '');
  })));
  // What a question needs from the bridge: null (said why) when nothing
  // would change or the period cannot be read.
  const askWithPeriod = (question) => async () => {
    let text = null;
    await withPeriod(async (p) => { text = await question(p); });
    return text;
  };
  confirmingButton($('reapply-apply'), askWithPeriod(async (p) => {
    const result = await call('preview_reapply', ...p);
    if (result.status !== 'success') {
      say(fixMsg, result.message || T.reapplyFailed, 'error');
      return null;
    }
    if (!result.segments) {
      say(fixMsg, T.reapplyNothing, '');
      return null;
    }
    return T.reapplyConfirm(changeText(result));
  }), () => withPeriod(async (p) => {
    say(fixMsg, T.reapplyRunning, 'pending');
    const result = await call('reapply_rules', ...p);
    say(fixMsg, result.status === 'success' ? T.reapplyDone(changeText(result)) : result.message || T.reapplyFailed,
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  }));
  $('undo-change').addEventListener('click', () => busy($('undo-change'), () => withPeriod(async () => {
    const result = await call('undo_category_change');
    say(fixMsg, result.status === 'success' ? T.undoChangeDone(changeText(result)) : T.undoFailed,
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  })));
  confirmingButton($('delete-period'), askWithPeriod(async (p) => {
    const size = await call('get_segment_page', ...p, 0, 1);
    if (!size.total) {
      say(fixMsg, T.nothingFound, '');
      return null;
    }
    return T.deletePeriodConfirm(changeText({ segments: size.total, seconds: size.total_seconds }));
  }), () => withPeriod(async (p) => {
    const result = await call('delete_period', ...p);
    say(fixMsg, result.status === 'success' ? T.deletePeriodDone(changeText(result)) : T.deleteFailed,
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  }));
  $('undo-delete').addEventListener('click', () => busy($('undo-delete'), () => withPeriod(async () => {
    const result = await call('undo_deletion');
    say(fixMsg, result.status === 'success' ? T.undoDeleteDone(changeText(result)) : T.undoFailed,
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  })));

  // Enter in a field presses the submit button, which asks first.
  $('match-form').addEventListener('submit', (event) => event.preventDefault());
  const matchOf = () => [{ program: $('match-program').value, title: $('match-title').value }, $('match-category').value];
  confirmingButton($('match-form').querySelector('button[type=submit]'), askWithPeriod(async (p) => {
    const [match, category] = matchOf();
    const preview = await call('recategorize_matching', ...p, { ...match, preview: true }, category);
    if (preview.status !== 'success') {
      say(fixMsg, T.matchNeeded, 'error');
      return null;
    }
    if (!preview.segments) {
      say(fixMsg, T.nothingFound, '');
      return null;
    }
    return T.matchConfirm(changeText(preview));
  }), () => withPeriod(async (p) => {
    const [match, category] = matchOf();
    const result = await call('recategorize_matching', ...p, match, category);
    say(fixMsg, result.status === 'success' ? T.matchDone(changeText(result)) : T.recategoriseFailed,
      result.status === 'success' ? 'success' : 'error');
    await loadCorrections();
    refresh();
  }));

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
        say(out, result.status === 'success' ? T.privacySaved : T.privacySaveFailed,
          result.status === 'success' ? 'success' : 'error');
        if (result.status === 'success') fieldsSaved($('privacy-form'));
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
export async function loadEditCards() {
  const busyHere = $('sec-corrections').contains(document.activeElement);
  await Promise.all([loadTitleRules(), busyHere ? loadUndoState() : loadCorrections()]);
}
