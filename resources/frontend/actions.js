// The user's edits turned into bridge calls: each form or button says what
// happened in its own message line (or a toast) and asks for a refresh.

import { call } from './bridge.js';
import { el, replaceChildren, $, busy, fieldsSaved } from './dom.js';
import * as fmt from './format.js';
import { T, persianDigits, failText } from './texts.js';
import { noteSummarySent } from './edit_cards.js';

// A notice that goes by itself; `action` ({label, run}) adds a button (an
// undo), and such a notice stays longer.
export function toast(text, kind = 'info', action = null) {
  const box = $('toasts');
  const item = el('div', { class: 'toast ' + kind, role: kind === 'error' ? 'alert' : 'status' }, text);
  if (action) {
    const button = el('button', { type: 'button', class: 'ghost small-btn toast-action' }, action.label);
    button.addEventListener('click', () => {
      item.remove();
      action.run();
    });
    item.append(' ', button);
  }
  box.append(item);
  setTimeout(() => item.remove(), kind === 'error' || action ? 9000 : 4000);
}

export function formMessage(form, text, kind) {
  const out = form.querySelector('.form-msg');
  out.textContent = text || '';
  out.dataset.kind = kind || '';
}

// Explains a status record; null when it reports success.
function statusProblem(result, invalidText, errorText) {
  const status = result && typeof result === 'object' ? result.status : undefined;
  if (status === 'success') return null;
  if (status === 'invalid') return invalidText;
  if (status === 'error') return errorText || T.notDone;
  return T.unexpectedAnswer;
}

// Runs one row action (remove, complete) through the bridge.
export async function rowAction(button, method, arg, doneText, kind, refresh, undo = null) {
  await busy(button, async () => {
    try {
      await call(method, arg);
      toast(doneText, kind, undo);
    } catch (err) {
      toast(failText(err), 'error');
    }
  });
  refresh();
}

function onSubmit(formId, handler, refresh) {
  const form = $(formId);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const button = form.querySelector('button[type=submit]');
    await busy(button, async () => {
      try {
        await handler(form);
      } catch (err) {
        formMessage(form, failText(err), 'error');
      }
    });
    refresh();
  });
}

export function wireForms(refresh) {
  onSubmit('streak-form', async (form) => {
    const minutes = fmt.parseWhole($('streak-threshold').value);
    if (minutes === null || minutes < 1) {
      formMessage(form, T.streakBadNumber, 'error');
      return;
    }
    const result = await call('update_streak_threshold', minutes);
    const stored = Number(result.threshold_minutes);
    fieldsSaved($('streak-threshold'));
    $('streak-threshold').value = fmt.plainNumber(stored);
    formMessage(form, T.streakSaved(stored), 'success');
  }, refresh);

  // Rest days are saved as soon as a box changes, all seven at once.
  const restBox = $('rest-days');
  restBox.addEventListener('change', async () => {
    const boxes = [...restBox.querySelectorAll('input[type=checkbox]')];
    const days = boxes.filter((b) => b.checked).map((b) => Number(b.value));
    for (const b of boxes) b.disabled = true;
    try {
      await call('set_rest_days', days);
      fieldsSaved(...boxes);
      formMessage(restBox, T.restDaysSaved, 'success');
    } catch (err) {
      formMessage(restBox, failText(err), 'error');
    } finally {
      for (const b of boxes) b.disabled = false;
    }
    refresh();
  });

  onSubmit('goal-form', async (form) => {
    const category = $('goal-category').value;
    const kind = $('goal-kind').value;
    const minutes = fmt.parseWhole($('goal-minutes').value);
    if (!category) {
      formMessage(form, T.goalPickCategory, 'error');
      return;
    }
    if (minutes === null || minutes < 1 || minutes > 1440) {
      formMessage(form, T.goalBadMinutes, 'error');
      return;
    }
    const result = await call('save_goal_with_kind', category, minutes, kind);
    if (result && result.status === 'invalid') {
      const reason = { category: T.goalUnknownCategory, minutes: T.goalBadMinutes, kind: T.goalBadKind }[result.reason];
      formMessage(form, reason || T.notDone, 'error');
      return;
    }
    const problem = statusProblem(result, T.notDone, T.goalSaveFailed);
    if (problem) {
      formMessage(form, problem, 'error');
      return;
    }
    $('goal-minutes').value = '';
    formMessage(form, T.goalSaved(category), 'success');
  }, refresh);

  onSubmit('task-form', async (form) => {
    const name = $('task-name').value;
    if (!name.trim()) {
      formMessage(form, T.taskNeedsName, 'error');
      return;
    }
    const result = await call('add_task', name, $('task-category').value);
    const problem = statusProblem(result, T.taskNeedsName, T.taskAddFailed);
    if (problem) {
      formMessage(form, problem, 'error');
      return;
    }
    $('task-name').value = '';
    formMessage(form, T.taskAdded, 'success');
  }, refresh);

  onSubmit('rule-form', async (form) => {
    const proc = $('rule-process').value;
    const category = $('rule-category').value;
    if (!proc.trim() || !category.trim()) {
      formMessage(form, T.ruleNeedsBoth, 'error');
      return;
    }
    const result = await call('add_category_rule', proc, category);
    const problem = statusProblem(result, T.ruleNeedsBoth, T.ruleAddFailed);
    if (problem) {
      formMessage(form, problem, 'error');
      return;
    }
    form.reset();
    const replaced = typeof result.replaced === 'string' && result.replaced !== category.trim();
    formMessage(form, replaced ? T.ruleReplaced(proc.trim(), result.replaced) : T.ruleAdded, 'success');
  }, refresh);

  onSubmit('poll-form', async (form) => {
    const seconds = fmt.parseWhole($('poll-interval').value);
    if (seconds === null || seconds < 1) {
      formMessage(form, T.pollBadNumber, 'error');
      return;
    }
    const result = await call('update_poll_interval', seconds);
    const stored = Number(result.poll_interval);
    fieldsSaved($('poll-interval'));
    $('poll-interval').value = fmt.plainNumber(stored);
    formMessage(form, T.pollSaved(stored), 'success');
  }, refresh);

  onSubmit('idle-form', async (form) => {
    const minutes = fmt.parseWhole($('idle-threshold').value);
    if (minutes === null || minutes < 1) {
      formMessage(form, T.idleBadNumber, 'error');
      return;
    }
    const result = await call('update_idle_threshold', minutes);
    const stored = Number(result.idle_threshold_minutes);
    fieldsSaved($('idle-threshold'));
    $('idle-threshold').value = fmt.plainNumber(stored);
    formMessage(form, T.idleSaved(stored), 'success');
  }, refresh);

  onSubmit('day-start-form', async (form) => {
    const time = fmt.parseClock($('day-start').value);
    if (!time) {
      formMessage(form, T.dayStartBad, 'error');
      return;
    }
    const result = await call('set_day_starts_at', time);
    fieldsSaved($('day-start'));
    $('day-start').value = persianDigits(result.day_starts_at);
    formMessage(form, T.dayStartSaved(persianDigits(result.day_starts_at)), 'success');
  }, refresh);

  const alertFields = ['alert-limit', 'alert-near', 'alert-goal', 'alert-break', 'alert-break-minutes', 'alert-summary',
    'alert-summary-at', 'alert-quiet-from', 'alert-quiet-to'].map($);
  onSubmit('alerts-form', async (form) => {
    const minutes = fmt.parseWhole($('alert-break-minutes').value);
    const summaryAt = fmt.parseClock($('alert-summary-at').value);
    const quietFrom = fmt.parseClock($('alert-quiet-from').value);
    const quietTo = fmt.parseClock($('alert-quiet-to').value);
    let problem = null;
    if (minutes === null || minutes < 1 || minutes > 600) problem = T.alertsBadMinutes;
    else if (summaryAt === null || quietFrom === null || quietTo === null) problem = T.alertsBadTime;
    else if ($('alert-summary').checked && !summaryAt) problem = T.alertsSummaryNeedsTime;
    else if (Boolean(quietFrom) !== Boolean(quietTo)) problem = T.alertsQuietNeedsBoth;
    if (problem) {
      formMessage(form, problem, 'error');
      return;
    }
    await call('set_alerts', {
      limit_reached: $('alert-limit').checked,
      limit_near: $('alert-near').checked,
      goal_met: $('alert-goal').checked,
      break_reminder: $('alert-break').checked,
      break_minutes: minutes,
      summary_at: $('alert-summary').checked ? summaryAt : '',
      quiet_from: quietFrom,
      quiet_to: quietTo,
    });
    fieldsSaved(...alertFields);
    formMessage(form, T.alertsSaved, 'success');
  }, refresh);

  const reset = $('settings-reset');
  reset.addEventListener('click', async () => {
    if (!window.confirm(T.settingsResetConfirm)) return;
    await busy(reset, async () => {
      try {
        const result = await call('reset_settings');
        toast(result && result.kept ? T.settingsResetKept(String(result.kept)) : T.settingsResetDone, 'success');
      } catch (err) {
        toast(failText(err), 'error');
      }
    });
    refresh();
  });

  onSubmit('key-form', async (form) => {
    const input = $('api-key');
    const key = input.value;
    if (!key.trim()) {
      formMessage(form, T.keyNeeded, 'error');
      return;
    }
    const result = await call('save_api_key', key);
    const problem = statusProblem(result, T.keySaveFailed, T.keySaveFailed);
    // A key that was not saved stays in the field, so nothing typed is lost.
    if (!problem) input.value = '';
    formMessage(form, problem || T.keySaved, problem ? 'error' : 'success');
  }, refresh);

  const clearKey = $('key-clear');
  clearKey.addEventListener('click', async () => {
    const form = $('key-form');
    await busy(clearKey, async () => {
      try {
        const result = await call('save_api_key', '');
        const problem = statusProblem(result, T.notDone, T.notDone);
        formMessage(form, problem || T.keyRemoved, problem ? 'error' : 'success');
      } catch (err) {
        formMessage(form, failText(err), 'error');
      }
    });
    refresh();
  });

  const startup = $('startup-toggle');
  startup.addEventListener('change', async () => {
    const out = $('startup-msg');
    const wanted = startup.checked;
    await busy(startup, async () => {
      try {
        const result = await call('toggle_startup', wanted);
        const problem = statusProblem(result, T.notDone, T.startupFailed);
        out.textContent = problem || (wanted ? T.startupOn : T.startupOff);
        out.dataset.kind = problem ? 'error' : 'success';
      } catch (err) {
        out.textContent = failText(err);
        out.dataset.kind = 'error';
      }
    });
    // The stored choice is shown again, whether or not it changed.
    fieldsSaved(startup);
    refresh();
  });

  const weekStart = $('week-start');
  weekStart.addEventListener('change', async () => {
    const out = $('week-start-msg');
    await busy(weekStart, async () => {
      try {
        const result = await call('set_week_start', weekStart.value);
        const problem = statusProblem(result, T.notDone);
        out.textContent = problem || T.weekStartSaved;
        out.dataset.kind = problem ? 'error' : 'success';
      } catch (err) {
        out.textContent = failText(err);
        out.dataset.kind = 'error';
      }
    });
    fieldsSaved(weekStart);
    refresh();
  });
}

export async function saveColor(category, color, refresh) {
  const out = $('colors-msg');
  try {
    const result = await call('set_category_color', category, color);
    const problem = statusProblem(result, T.notDone);
    out.textContent = problem || T.colorSaved(category);
    out.dataset.kind = problem ? 'error' : 'success';
  } catch (err) {
    out.textContent = failText(err);
    out.dataset.kind = 'error';
  }
  refresh();
}

export function aiErrorText(message) {
  const text = String(message ?? T.unknownError);
  return persianDigits(T.aiKnownErrors[text] || text);
}

export function wireSummary() {
  const button = $('ai-button');
  const output = $('ai-output');
  const show = (state, ...children) => {
    output.dataset.state = state;
    replaceChildren(output, children);
  };
  button.addEventListener('click', async () => {
    show('loading', el('span', { class: 'spinner', 'aria-hidden': 'true' }), el('span', {}, T.aiWriting));
    await busy(button, async () => {
      try {
        noteSummarySent();
        const result = await call('get_ai_summary');
        const status = result && result.status;
        if (status === 'success') show('success', el('p', { class: 'summary', dir: 'auto' }, String(result.summary ?? '')));
        else if (status === 'no_api_key') show('notice', el('p', {}, T.aiNoKey));
        else if (status === 'no_data') show('notice', el('p', {}, T.aiNoData));
        else if (status === 'error') show('error', el('p', { dir: 'auto' }, aiErrorText(result.message)));
        else show('error', el('p', {}, T.unexpectedAnswer));
      } catch (err) {
        show('error', el('p', {}, failText(err)));
      }
    });
  });
}

// Export of the shown period (getPeriod gives its first and last day keys)
// or of everything.
export function wireExport(getPeriod) {
  const out = $('export-msg');
  $('export-period').textContent = T.exportPeriod;
  $('export-button').textContent = T.exportAll;
  const run = async (button, method, args, emptyText) => {
    out.dataset.kind = 'pending';
    out.textContent = T.exportPick;
    await busy(button, async () => {
      try {
        const result = await call(method, ...args);
        const status = result && result.status;
        if (status === 'success') {
          out.dataset.kind = 'success';
          replaceChildren(out, [T.exportSaved, el('br'), el('bdi', { dir: 'ltr', class: 'mono small' }, String(result.path ?? ''))]);
        } else if (status === 'cancelled') {
          out.dataset.kind = '';
          out.textContent = T.exportCancelled;
        } else if (status === 'empty') {
          out.dataset.kind = '';
          out.textContent = emptyText;
        } else if (status === 'error') {
          out.dataset.kind = 'error';
          out.textContent = T.exportFailed;
        } else {
          out.dataset.kind = 'error';
          out.textContent = T.unexpectedAnswer;
        }
      } catch (err) {
        out.dataset.kind = 'error';
        out.textContent = failText(err);
      }
    });
  };
  $('export-button').addEventListener('click', () => run($('export-button'), 'export_csv', [], T.exportEmpty));
  $('export-period').addEventListener('click', () => {
    const { first, last } = getPeriod();
    run($('export-period'), 'export_csv_period', [first, last], T.exportEmptyPeriod);
  });
}
