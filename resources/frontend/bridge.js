// The page's only link to the program. Inside the desktop window the web
// view's message handler carries each call; anywhere else (the test tool that
// serves these files) the calls go over same-origin HTTP.
//
// Reads made at the same moment (a refresh asks for a dozen answers at once)
// travel as one `call_batch` message: each message is a round trip through
// the window's main loop, and the start's first data waits on the slowest.

function appHandler() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers && handlers.orvanta ? handlers.orvanta : null;
}

async function callApp(handler, method, args) {
  let text;
  try {
    text = await handler.postMessage(JSON.stringify({ method, args }));
  } catch (err) {
    throw new Error(String((err && err.message) || err || 'call failed'));
  }
  return typeof text === 'string' ? JSON.parse(text) : text;
}

async function callHttp(method, args, headers) {
  const response = await fetch('api/' + encodeURIComponent(method), {
    method: 'POST',
    headers: Object.assign({ 'Content-Type': 'application/json' }, headers || {}),
    body: JSON.stringify(args),
  });
  let body = null;
  try {
    body = await response.json();
  } catch (_) {
    body = null;
  }
  if (!response.ok) {
    const message = body && typeof body.error === 'string' ? body.error : 'HTTP ' + response.status;
    throw new Error(message);
  }
  return body;
}

function send(method, args) {
  const handler = appHandler();
  if (handler) return callApp(handler, method, args);
  return callHttp(method, args);
}

// Reads that answer at once; the AI summary waits on a remote service and
// would hold up everything batched with it.
const batchable = (method) => method.startsWith('get_') && method !== 'get_ai_summary';
const MAX_BATCH = 64;
let waiting = [];

// The last answer of each read: an answer equal to it is handed back as the
// very same object, so the page can tell "nothing changed" by identity and
// skip redrawing. Bounded: periods browsed long ago drop out first.
const MAX_REMEMBERED = 100;
const remembered = new Map();
function sameAsBefore(method, args, value) {
  const key = method + JSON.stringify(args);
  const text = JSON.stringify(value);
  const last = remembered.get(key);
  remembered.delete(key);
  if (last && last.text === text) {
    remembered.set(key, last);
    return last.value;
  }
  remembered.set(key, { text, value });
  if (remembered.size > MAX_REMEMBERED) remembered.delete(remembered.keys().next().value);
  return value;
}

function flush() {
  const calls = waiting;
  waiting = [];
  if (calls.length === 0) return;  // flushed early at the batch's limit
  if (calls.length === 1) {
    const [c] = calls;
    send(c.method, c.args).then((value) => c.resolve(sameAsBefore(c.method, c.args, value)), c.reject);
    return;
  }
  send('call_batch', [calls.map((c) => [c.method, c.args])]).then(
    (answers) => calls.forEach((c, i) => {
      const answer = answers[i] || { error: 'call failed' };
      if ('error' in answer) c.reject(new Error(String(answer.error)));
      else c.resolve(sameAsBefore(c.method, c.args, answer.result));
    }),
    (err) => calls.forEach((c) => c.reject(err)));
}

// Calls one method of the program by name with positional arguments and
// resolves to its JSON result; rejects with an Error carrying a short message.
export function call(method, ...args) {
  if (!batchable(method)) return send(method, args);
  return new Promise((resolve, reject) => {
    waiting.push({ method, args, resolve, reject });
    if (waiting.length === 1) queueMicrotask(flush);
    else if (waiting.length === MAX_BATCH) flush();
  });
}
