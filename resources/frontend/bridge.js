// The page's only link to the program. Inside the desktop window the web
// view's message handler carries each call; anywhere else (the test tool that
// serves these files) the calls go over same-origin HTTP.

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

// Calls one method of the program by name with positional arguments and
// resolves to its JSON result; rejects with an Error carrying a short message.
export function call(method, ...args) {
  const handler = appHandler();
  if (handler) return callApp(handler, method, args);
  return callHttp(method, args);
}
