// Sharing the history with the user's other computers through a folder a
// sync tool keeps in step: the card that turns it on and off (the folder,
// the pairing code, this computer's name, whether window titles go too), the
// card of the computers whose history arrived with what was refused from
// each, and the choice of computers every report shows.

import { call } from './bridge.js';
import { el, replaceChildren, $, busy, fillField, fieldsSaved, changed } from './dom.js';
import * as fmt from './format.js';
import { T, failText, agoText, whenText } from './texts.js';
import { toast } from './actions.js';

// The last answer of get_sync_state, and the name each computer is shown by.
let current = null;
let names = new Map();

// How long a "sync now" is followed before the page says it goes on in the
// background, and how often the state is read meanwhile.
const PASS_WAIT_MS = 12000;
const PASS_STOPPED_MS = 2000;
const PASS_POLL_MS = 500;

function say(out, text, kind) {
  out.textContent = text || '';
  out.dataset.kind = kind || '';
}

const otherDevices = () => (current && Array.isArray(current.devices) ? current.devices : []);

// Each computer's name; a name two computers share gets the start of its id.
function nameComputers(state) {
  const out = new Map();
  const own = state.this_device || {};
  const ownName = String(own.name || T.thisComputer);
  if (own.id) out.set(String(own.id), ownName);
  const others = Array.isArray(state.devices) ? state.devices : [];
  const seen = new Map([[ownName.trim().toLowerCase(), 1]]);
  for (const d of others) {
    const key = String(d.name || '').trim().toLowerCase();
    seen.set(key, (seen.get(key) || 0) + 1);
  }
  for (const d of others) {
    const id = String(d.id);
    const name = String(d.name || id.slice(0, 8));
    out.set(id, seen.get(name.trim().toLowerCase()) > 1 ? `${name} (${id.slice(0, 6)})` : name);
  }
  return out;
}

export const deviceName = (id) => names.get(String(id)) || String(id).slice(0, 8);
// Changes whenever a computer's name does, for the drawings that show them.
export const namesKey = () => JSON.stringify([...names]);

// --- drawing -------------------------------------------------------------------

const stampText = (stamp) => {
  const date = fmt.parseLocal(stamp);
  return date ? whenText(date) : T.syncNever;
};

function problemItems(problems) {
  return problems.map((p) => el('li', {},
    p.file ? el('bdi', { dir: 'ltr', class: 'mono' }, String(p.file)) : null,
    p.file ? ': ' : null,
    String(p.message ?? '')));
}

function thisComputerItem(state) {
  const own = state.this_device || {};
  return el('li', { class: 'device', 'data-this': '', dataset: { device: String(own.id || '') } },
    el('div', { class: 'device-head' },
      el('bdi', { class: 'device-name', dir: 'auto' }, deviceName(own.id)),
      el('span', { class: 'badge' }, T.thisComputer)),
    state.enabled ? el('p', { class: 'muted small' }, T.syncLastWrite(stampText(state.last_write))) : null,
    state.enabled ? el('p', { class: 'muted small' }, T.syncWaiting(Number(state.waiting) || 0)) : null);
}

function otherComputerItem(d, now) {
  const received = fmt.parseLocal(d.last_received);
  const problems = Array.isArray(d.problems) ? d.problems : [];
  return el('li', { class: 'device', dataset: { device: String(d.id) } },
    el('div', { class: 'device-head' }, el('bdi', { class: 'device-name', dir: 'auto', title: String(d.id) }, deviceName(d.id))),
    el('p', { class: 'muted small device-last' }, received ? T.deviceLast(whenText(received, now), agoText(received, now)) : T.deviceNothingYet),
    el('p', { class: 'muted small device-segments' }, T.deviceSegments(Number(d.segments) || 0)),
    problems.length ? el('p', { class: 'small device-problems-head' }, T.deviceProblems) : null,
    problems.length ? el('ul', { class: 'device-problems' }, ...problemItems(problems)) : null);
}

function renderPicker(state) {
  const box = $('device-view-box');
  const devices = otherDevices();
  box.hidden = devices.length === 0;
  const select = $('device-view');
  const options = [['all', T.allComputers], ['this', T.thisComputer], ...devices.map((d) => [String(d.id), deviceName(d.id)])];
  const view = String(state.view || 'all');
  if (!options.some(([value]) => value === view)) options.push([view, deviceName(view)]);
  // Rebuilt only when the choices change, so an open list is left alone.
  if (changed('device-options', JSON.stringify(options))) {
    replaceChildren(select, options.map(([value, text]) => el('option', { value }, text)));
    select.value = view;
  }
  fillField(select, view);
}

function renderCard(state) {
  const on = state.enabled === true;
  $('sync-off').hidden = on;
  $('sync-enable-row').hidden = on;
  $('sync-on').hidden = !on;
  $('sync-status').hidden = !on;
  if (!on) hideAsk();
  fillField($('sync-folder'), String(state.folder || ''));
  fillField($('sync-titles'), state.share_titles !== false);
  $('sync-titles-kept').hidden = !on;
  if (!on) return;
  $('sync-folder-shown').textContent = String(state.folder || '');
  fillField($('sync-name'), String((state.this_device && state.this_device.name) || ''));
  const code = typeof state.pairing_code === 'string' ? state.pairing_code : '';
  $('sync-pairing-box').hidden = !code;
  if ($('sync-pairing').value !== code) $('sync-pairing').value = code;
  const running = $('sync-running');
  const problems = Array.isArray(state.problems) ? state.problems : [];
  running.hidden = state.running === true && !state.clashed;
  running.dataset.kind = running.hidden ? '' : 'stopped';
  running.textContent = state.clashed ? T.syncClash : problems.length ? T.syncStopped : T.syncNotStarted;
  $('sync-last-write').textContent = T.syncLastWrite(stampText(state.last_write));
  $('sync-last-read').textContent = T.syncLastRead(stampText(state.last_read));
  $('sync-waiting').textContent = T.syncWaiting(Number(state.waiting) || 0);
}

function renderDevices(state) {
  const on = state.enabled === true;
  const devices = otherDevices();
  $('sec-devices').hidden = !on && devices.length === 0;
  $('devices-off').hidden = on;
  const problems = Array.isArray(state.problems) ? state.problems.slice() : [];
  if (state.clashed && problems.length === 0) problems.push({ file: '', message: T.syncClash });
  const box = $('sync-problems');
  box.hidden = problems.length === 0;
  box.dataset.clashed = state.clashed ? 'true' : '';
  // A live region: said again only when what it says changes.
  if (changed('sync-problems', JSON.stringify(problems))) replaceChildren(box.querySelector('ul'), problemItems(problems));
  const now = new Date();
  replaceChildren($('devices-list'), [thisComputerItem(state), ...devices.map((d) => otherComputerItem(d, now))]);
  $('devices-empty').hidden = !on || devices.length > 0;
}

const minute = () => Math.floor(Date.now() / 60000);

function show(state) {
  changed('sync', state, minute());  // what loadSync compares its next answer with
  current = state;
  names = nameComputers(state);
  renderCard(state);
  renderDevices(state);
  renderPicker(state);
  // Once other computers' segments are shown, the corrections card says it
  // changes this computer's alone.
  $('fix-this-only').hidden = otherDevices().length === 0;
}

function checked(answer) {
  if (!answer || answer.status !== 'success') throw new Error((answer && answer.message) || T.unexpectedAnswer);
  return answer;
}

export async function loadSync() {
  const state = checked(await call('get_sync_state'));
  // The minute is an input too: "۵ دقیقه پیش" moves on by itself.
  if (!changed('sync', state, minute())) return;
  show(state);
}

// --- a write and read in the background -------------------------------------------

const pad = (n, width = 2) => String(n).padStart(width, '0');
// This moment as the program writes local times, to compare with its texts.
function localStamp(d) {
  return `${fmt.dateKey(d)}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}000`;
}

// Follows the background pass asked for at `since` until it has read the
// folder, for a while at most, and only while the page is seen. Gives the
// last state read and whether the pass was seen to end. Sharing that stays
// stopped (the folder gone, a clash) is said after a short while.
async function waitForPass(since, passesBefore) {
  const start = Date.now();
  for (;;) {
    const state = checked(await call('get_sync_state'));
    if (typeof state.last_read === 'string' && state.last_read > since) return { state, passed: true };
    const waited = Date.now() - start;
    const stopped = state.clashed || (!state.running && (state.problems || []).length > 0);
    // A pass that ended after the request, stopped, is the answer at once.
    const endedStopped = stopped && typeof passesBefore === 'number' && state.passes > passesBefore;
    if (endedStopped || (stopped && waited > PASS_STOPPED_MS) || waited > PASS_WAIT_MS ||
        document.visibilityState !== 'visible') {
      return { state, passed: false };
    }
    await new Promise((resolve) => setTimeout(resolve, PASS_POLL_MS));
  }
}

// Says what the pass asked for at `since` came to, then refreshes the page
// (the reports may hold other computers' new segments).
async function followPass(since, out, refresh, doneText, passesBefore) {
  say(out, T.syncRunning, 'pending');
  try {
    const { state, passed } = await waitForPass(since, passesBefore);
    show(state);
    if (passed && state.running) say(out, doneText, 'success');
    else if (state.clashed || !state.running) say(out, T.syncStopped, 'error');
    else say(out, T.syncStillGoing, '');
  } catch (err) {
    say(out, failText(err), 'error');
  }
  await refresh();
}

// --- turning it off, asked on the card itself -----------------------------------

function hideAsk() {
  $('sync-off-ask').hidden = true;
  $('sync-disable').setAttribute('aria-expanded', 'false');
}

function wireDisable(refresh) {
  const ask = $('sync-off-ask');
  $('sync-disable').addEventListener('click', () => {
    $('sync-off-text').textContent = T.syncOffAsk;
    ask.hidden = false;
    $('sync-disable').setAttribute('aria-expanded', 'true');
    $('sync-off-no').focus();
  });
  const cancel = () => {
    hideAsk();
    $('sync-disable').focus();
  };
  $('sync-off-no').addEventListener('click', cancel);
  ask.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      cancel();
    }
  });
  $('sync-off-yes').addEventListener('click', () => busy($('sync-off-yes'), async () => {
    try {
      show(checked(await call('disable_sync')));
      hideAsk();
      say($('sync-msg'), '', '');
      say($('sync-form-msg'), T.syncOff, 'success');
      $('sync-enable').focus();
    } catch (err) {
      say($('sync-msg'), failText(err), 'error');
    }
    await refresh();
  }));
}

// --- wiring ---------------------------------------------------------------------------

// Copies the pairing code; where the clipboard is out of reach the code is
// selected for the user to copy.
async function copyCode() {
  const box = $('sync-pairing');
  const out = $('sync-copy-msg');
  try {
    await navigator.clipboard.writeText(box.value);
    say(out, T.syncCopied, 'success');
    return;
  } catch (_) { /* no clipboard here: select it */ }
  box.focus();
  box.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (_) { /* the selection stays for the user */ }
  say(out, copied ? T.syncCopied : T.syncCopyFailed, copied ? 'success' : '');
}

export function wireSync(refresh) {
  const folder = $('sync-folder');
  const formMsg = $('sync-form-msg');
  $('sync-choose').addEventListener('click', () => busy($('sync-choose'), async () => {
    try {
      const picked = await call('choose_sync_folder');
      if (!picked || typeof picked.path !== 'string') return;
      folder.value = picked.path;
      // Chosen, not yet saved: the refresh keeps it in the field.
      folder.dispatchEvent(new Event('input', { bubbles: true }));
      say(formMsg, '', '');
    } catch (err) {
      say(formMsg, failText(err), 'error');
    }
  }));

  $('sync-form').addEventListener('submit', (event) => {
    event.preventDefault();
    busy($('sync-enable'), async () => {
      const code = $('sync-code').value.trim();
      const since = localStamp(new Date());
      let state;
      try {
        const answer = await call('enable_sync', folder.value, code || null);
        if (!answer || answer.status !== 'success') {
          say(formMsg, (answer && answer.message) || T.unexpectedAnswer, 'error');
          return;
        }
        state = answer;
      } catch (err) {
        say(formMsg, failText(err), 'error');
        return;
      }
      $('sync-code').value = '';
      fieldsSaved(folder, $('sync-code'));
      say(formMsg, '', '');
      show(state);
      say($('sync-copy-msg'), '', '');
      (state.pairing_code ? $('sync-pairing') : $('sync-now')).focus();
      await followPass(since, $('sync-msg'), refresh, code ? T.syncOn : T.syncOnFirst, state.passes);
    });
  });

  $('sync-name-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const form = $('sync-name-form');
    const out = form.querySelector('.form-msg');
    busy(form.querySelector('button[type=submit]'), async () => {
      try {
        const answer = await call('set_device_name', $('sync-name').value);
        if (!answer || answer.status !== 'success') {
          say(out, (answer && answer.message) || T.unexpectedAnswer, 'error');
          return;
        }
        fieldsSaved($('sync-name'));
        show(answer);
        say(out, T.syncNameSaved, 'success');
      } catch (err) {
        say(out, failText(err), 'error');
      }
    });
  });

  const titles = $('sync-titles');
  titles.addEventListener('change', () => busy(titles, async () => {
    const out = $('sync-titles-msg');
    const wanted = titles.checked;
    try {
      const state = checked(await call('set_sync_titles', wanted));
      fieldsSaved(titles);
      show(state);
      say(out, wanted ? T.syncTitlesOn : state.enabled ? T.syncTitlesOffShared : T.syncTitlesOff, 'success');
    } catch (err) {
      say(out, failText(err), 'error');
      fieldsSaved(titles);
      if (current) fillField(titles, current.share_titles !== false);
    }
  }));

  $('sync-copy').addEventListener('click', copyCode);
  // The whole code at once, to copy by keyboard.
  $('sync-pairing').addEventListener('focus', () => $('sync-pairing').select());

  $('sync-now').addEventListener('click', () => busy($('sync-now'), async () => {
    const since = localStamp(new Date());
    let asked;
    try {
      asked = await call('sync_now');
    } catch (err) {
      say($('sync-msg'), failText(err), 'error');
      return;
    }
    await followPass(since, $('sync-msg'), refresh, T.syncDone, asked && asked.passes);
  }));

  wireDisable(refresh);

  // The computers shown: each choice is sent in turn; once the last one is
  // in, the list shows what the program holds again.
  const select = $('device-view');
  let sending = Promise.resolve();
  let chosen = 0;
  select.addEventListener('change', () => {
    const wanted = select.value;
    const turn = ++chosen;
    sending = sending.then(async () => {
      try {
        const answer = await call('set_device_view', wanted);
        if (answer && answer.status === 'error') throw new Error(answer.message);
      } catch (err) {
        toast(T.deviceViewFailed((err && err.message) || T.unknownError), 'error');
        // The reports still show the computers chosen before.
        if (turn === chosen) select.value = String((current && current.view) || 'all');
      }
      if (turn === chosen) fieldsSaved(select);
      await refresh();
    });
  });
}
