// How programs and window titles are shown: friendly names for common
// executables, and a browser's own name dropped from the end of its titles.

import { PROGRAM_NAMES, BROWSER_SUFFIXES } from './texts.js';

export function programName(process) {
  const raw = String(process ?? '');
  const key = raw.toLowerCase().replace(/\.exe$/, '');
  return PROGRAM_NAMES[key] || raw;
}

const SEPARATORS = [' — ', ' – ', ' - '];

// "Docs — Mozilla Firefox" -> "Docs"; other titles stay as they are.
export function displayTitle(title) {
  const text = String(title ?? '');
  for (const sep of SEPARATORS) {
    for (const browser of BROWSER_SUFFIXES) {
      const tail = sep + browser;
      if (text.endsWith(tail) && text.length > tail.length) return text.slice(0, -tail.length);
    }
  }
  return text;
}
