// Shared by the page's browser tests: the bridge server on a temporary copy
// of the build, and the recorded segments put straight into its database.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { chromium } from 'playwright-core';

export const WORK = process.env.ORVANTA_PAGE_WORK;
export const ARTIFACTS = process.env.ORVANTA_PAGE_ARTIFACTS;
if (!WORK || !ARTIFACTS) throw new Error('run through tests/page/run.sh BUILD_DIR');

const pad = (n) => String(n).padStart(2, '0');
export const dayKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const now = new Date();
export const daysAgo = (n) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));

// Writes the rows through a file: a long list does not fit on a command line.
export function seed(work, rows) {
  const file = path.join(work, 'seed.json');
  fs.writeFileSync(file, JSON.stringify(rows));
  const script = [
    'import json, sqlite3, sys',
    'c = sqlite3.connect(sys.argv[1])',
    'c.executemany("INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds) VALUES (?, ?, ?, ?, ?)", json.load(open(sys.argv[2])))',
    'c.commit()',
  ].join('\n');
  execFileSync('python3', ['-c', script, path.join(work, 'orvanta.db'), file]);
}

// Starts orvanta-bridge-server in `work` (a copy of WORK's files).
export function startBridge(work, extraArgs = []) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, HOME: path.join(work, 'home'), XDG_CONFIG_HOME: path.join(work, 'home', '.config') };
    // No session bus and no display: the server never reaches the user's own
    // keyring, so the plain key in settings.json is the one in force.
    delete env.DBUS_SESSION_BUS_ADDRESS;
    delete env.DISPLAY;
    fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
    const child = spawn(path.join(work, 'orvanta-bridge-server'), ['0', ...extraArgs],
      { cwd: work, env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /listening on (\d+) key ([0-9a-f]+)/.exec(out);
      if (!m) return;
      const base = `http://127.0.0.1:${m[1]}`;
      // The dashboard's own front: a browser opens the page through `open`,
      // which hands it the secret as a cookie; calls from here carry it.
      resolve({ child, port: Number(m[1]), base, open: `${base}/open?key=${m[2]}`,
        headers: { Cookie: `orvanta_key=${m[2]}` } });
    });
    child.on('exit', (code) => reject(new Error('bridge server ended with ' + code)));
  });
}

// A fresh copy of the server and page files, for a test file of its own.
export function copyWork(name) {
  const dir = path.join(WORK, name);
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(WORK, 'orvanta-bridge-server'), path.join(dir, 'orvanta-bridge-server'));
  fs.chmodSync(path.join(dir, 'orvanta-bridge-server'), 0o755);
  fs.cpSync(path.join(WORK, 'resources'), path.join(dir, 'resources'), { recursive: true });
  return dir;
}

// Every chart canvas on the page whose drawing buffer does not match its box
// (the fault WebKit showed: a 300 px buffer in an 822 px box). Runs in the page.
export const CHART_SIZE_CHECK = `
  const dpr = window.devicePixelRatio || 1;
  const out = [];
  for (const c of document.querySelectorAll('canvas')) {
    if (!c.offsetParent) continue;
    const box = c.parentElement.getBoundingClientRect();
    const cs = getComputedStyle(c.parentElement);
    const width = box.width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    const height = box.height - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
    const ok = Math.abs(c.width - Math.floor(width * dpr)) <= 1 && Math.abs(c.height - Math.floor(height * dpr)) <= 1
      && Math.abs(c.getBoundingClientRect().width - width) <= 1;
    out.push({ id: c.id, canvas: [c.width, c.height], box: [Math.round(width), Math.round(height)], ok });
  }
  return out;
`;

// The methods one request to the test server carries: its own, or a
// `call_batch`'s (the page sends the reads it needs at once as one batch).
export function methodsOf(request) {
  const name = decodeURIComponent(new URL(request.url()).pathname.split('/api/')[1] || '');
  if (name !== 'call_batch') return [name];
  try {
    return JSON.parse(request.postData() || '[]')[0].map((c) => c[0]);
  } catch {
    return [];
  }
}

// Changes what one method answers, alone or inside a batch: change(result)
// gives { result } or { error }. Resolves to a function that undoes it.
export async function answerWith(page, method, change) {
  const handler = async (route) => {
    const request = route.request();
    if (!methodsOf(request).includes(method)) return route.fallback();
    const response = await route.fetch();
    const body = await response.json();
    if (!request.url().endsWith('/api/call_batch')) {
      const answer = change(body);
      return route.fulfill({
        status: 'error' in answer ? 500 : 200, contentType: 'application/json',
        body: JSON.stringify('error' in answer ? { error: answer.error } : answer.result),
      });
    }
    const calls = JSON.parse(request.postData())[0];
    const answers = body.map((a, i) => (calls[i][0] === method && 'result' in a ? change(a.result) : a));
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers) });
  };
  await page.route('**/api/*', handler);
  return () => page.unroute('**/api/*', handler);
}

// --- Another computer in a sync folder ----------------------------------------
// Its files are written as that computer's program writes them: under
// devices/<id>/, each file a JSON body line and "hmac-sha256 <hex>" of that
// line under the key its pairing code stands for (Crockford's base 32, 24
// symbols in groups of four).

const CROCKFORD = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

export function pairingCode(key) {
  let bits = '';
  for (const b of key) bits += b.toString(2).padStart(8, '0');
  const symbols = bits.match(/.{5}/g).map((five) => CROCKFORD[parseInt(five, 2)]).join('');
  return symbols.match(/.{4}/g).join('-');
}

function keyOf(code) {
  const bits = [...code.replace(/-/g, '')].map((c) => CROCKFORD.indexOf(c).toString(2).padStart(5, '0')).join('');
  return Buffer.from(bits.match(/.{8}/g).map((eight) => parseInt(eight, 2)));
}

// A fresh pairing code, as the first computer of a folder makes one.
export const newPairingCode = () => pairingCode(crypto.randomBytes(15));
export const newDeviceId = () => crypto.randomBytes(16).toString('hex');

const localStamp = (d) => `${dayKey(d)}T${[d.getHours(), d.getMinutes(), d.getSeconds()].map(pad).join(':')}`;

// One signed file, put in place whole (a reader skips names starting with a dot).
export function writeSigned(file, body, code) {
  const line = JSON.stringify(body) + '\n';
  const mac = crypto.createHmac('sha256', keyOf(code)).update(line).digest('hex');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const temporary = path.join(path.dirname(file), '.' + path.basename(file) + '.tmp');
  fs.writeFileSync(temporary, line + 'hmac-sha256 ' + mac + '\n');
  fs.renameSync(temporary, file);
}

// Another computer's manifest and change files in `folder`. `files` is a
// list of change lists; a change is [segment, process, title, category,
// start, seconds], or [segment] for a segment it deleted.
export function writeComputer(folder, code, { id, name, files }) {
  const dir = path.join(folder, 'devices', id);
  const madeAt = localStamp(new Date());
  files.forEach((changes, i) => {
    writeSigned(path.join(dir, String(i + 1).padStart(12, '0') + '.changes'), {
      format: 1, kind: 'changes', device: id, seq: i + 1, made_at: madeAt,
      changes: changes.map(([segment, process, title, category, start, seconds]) => (process === undefined
        ? { op: 'delete', segment }
        : { op: 'put', segment, process, title, category, start, seconds })),
    }, code);
  });
  writeSigned(path.join(dir, 'manifest.json'),
    { format: 1, kind: 'manifest', device: id, name, last_seq: files.length, made_at: madeAt }, code);
  return dir;
}

// Chromium as the page tests run it (a fresh temporary profile each launch,
// nothing reaching beyond the machine).
export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// The dashboard the bridge serves, open and loaded in a Persian window of
// `width` × 800, with the page's script errors pushed into `errors`.
export async function openDashboard(bridge, { width = 1000, permissions = [], errors = [] } = {}) {
  const browser = await launchChromium();
  const ctx = await browser.newContext({ viewport: { width, height: 800 }, locale: 'fa-IR' });
  if (permissions.length) await ctx.grantPermissions(permissions, { origin: bridge.base });
  const page = await ctx.newPage();
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(bridge.open);
  await page.waitForSelector('body[data-loaded="true"]');
  return { browser, page };
}
