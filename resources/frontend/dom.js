// Small DOM builder. Every text goes in through textContent or as a text node,
// so nothing that comes from outside (titles, names, the model's reply) is
// ever read as markup.

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key === 'on') {
      for (const [type, handler] of Object.entries(value)) node.addEventListener(type, handler);
    } else node.setAttribute(key, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function replaceChildren(parent, children) {
  parent.replaceChildren(...children.filter((c) => c !== undefined && c !== null && c !== false));
}

export function $(id) {
  const node = document.getElementById(id);
  if (!node) throw new Error('missing element #' + id);
  return node;
}

// Disables the control while the work runs; every outcome re-enables it.
export async function busy(control, work) {
  control.disabled = true;
  control.setAttribute('aria-busy', 'true');
  try {
    return await work();
  } finally {
    control.disabled = false;
    control.removeAttribute('aria-busy');
  }
}

// Rebuilds a table body whose rows hold fields the user types into. A reload
// may land while someone is typing, so each row carries a key (data-key), and
// for every row that is still there after the reload its edited fields, its
// changed checkboxes and the focus move over to the new row. Rows that are
// gone simply go.
export function replaceEditableRows(body, rows) {
  const controlsOf = (tr) => [...tr.querySelectorAll('input, button, select, textarea')];
  const kept = new Map();
  for (const tr of body.rows) {
    kept.set(tr.dataset.key, controlsOf(tr).map((c) => {
      const focused = c === document.activeElement;
      if (!(c instanceof HTMLInputElement)) return { tag: c.tagName, focused };
      const box = c.type === 'checkbox' || c.type === 'radio';
      return {
        tag: c.tagName,
        type: c.type,
        focused,
        value: !box && c.value !== c.defaultValue ? c.value : null,
        checked: box && c.checked !== c.defaultChecked ? c.checked : null,
        selection: focused && !box ? [c.selectionStart, c.selectionEnd] : null,
      };
    }));
  }
  replaceChildren(body, rows);
  for (const tr of body.rows) {
    const before = kept.get(tr.dataset.key);
    if (!before) continue;
    controlsOf(tr).forEach((c, i) => {
      const was = before[i];
      if (!was || was.tag !== c.tagName || (was.type && was.type !== c.type)) return;
      if (was.value !== null && was.value !== undefined) c.value = was.value;
      if (was.checked !== null && was.checked !== undefined) c.checked = was.checked;
      if (was.focused) {
        c.focus();
        if (was.selection && was.selection[0] !== null) c.setSelectionRange(...was.selection);
      }
    });
  }
}

// --- Fields the page fills from stored values ---------------------------------------
// A field counts as edited from the user's first keystroke or change in it
// until its value is saved (fieldsSaved) or its form is reset: the periodic
// refresh never replaces what the user has typed and not saved, whether the
// field still has the focus or not. A field made of several inputs (a date)
// is marked through its own inputs' events.
const edited = new WeakSet();

function markEdited(event) {
  for (let node = event.target; node && node.tagName !== 'FORM' && node !== document.body; node = node.parentElement) {
    edited.add(node);
  }
}
document.addEventListener('input', markEdited, true);
document.addEventListener('change', markEdited, true);
document.addEventListener('reset', (event) => {
  for (const c of event.target.querySelectorAll('*')) edited.delete(c);
}, true);

export function isEdited(field) {
  return edited.has(field);
}

// Sets a field to the stored value unless the user has edited it. A field
// that already shows it is left alone: setting a value again moves the caret
// and redraws an open date grid, which a periodic refresh must not do.
export function fillField(field, value) {
  if (edited.has(field)) return;
  if (field.type === 'checkbox') field.checked = Boolean(value);
  else if (field.value !== String(value)) field.value = value;
}

// The fields' values are stored now: the next refresh may fill them again.
export function fieldsSaved(...fields) {
  for (const f of fields) {
    edited.delete(f);
    for (const c of f.querySelectorAll ? f.querySelectorAll('*') : []) edited.delete(c);
  }
}

// What each section was last drawn from: changed() records a section's
// inputs and says whether any differs, by identity, from the last time. The
// bridge hands back the very same object when an answer has not changed, so
// a periodic refresh in which nothing changed redraws nothing (no layout, no
// chart, no work for the accessibility tree).
const drawnFrom = new Map();
export function changed(section, ...inputs) {
  const last = drawnFrom.get(section);
  if (last && last.length === inputs.length && last.every((v, i) => v === inputs[i])) return false;
  drawnFrom.set(section, inputs);
  return true;
}
