// Checks an imported file before it replaces anything: it must be a state document
// of this plug-in. What comes back is either the document to send or a reason in words.

import { PARAMS } from './params.js';

export const MAX_STATE_BYTES = 65536;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function checkStateDocument(text) {
  if (typeof text !== 'string' || text.trim() === '') {
    return { ok: false, reason: 'The file is empty.' };
  }
  const bytes = new TextEncoder().encode(text).length;
  if (bytes > MAX_STATE_BYTES) {
    return { ok: false, reason: `The file is too large for a Tavisk state (${bytes} bytes; a state is at most ${MAX_STATE_BYTES}).` };
  }
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return { ok: false, reason: 'The file is not a Tavisk state: it is not JSON text.' };
  }
  if (!isObject(doc)) {
    return { ok: false, reason: 'The file is not a Tavisk state: it holds no settings object.' };
  }
  if (!isObject(doc.params)) {
    return { ok: false, reason: 'The file is not a Tavisk state: it has no parameter values ("params").' };
  }
  const known = PARAMS.filter((p) => typeof doc.params[p.path] === 'number' || typeof doc.params[p.path] === 'boolean');
  if (known.length === 0) {
    return { ok: false, reason: 'The file is not a Tavisk state: none of its values belongs to Tavisk.' };
  }
  // Shapes the plug-in refuses the whole document for.
  if ('variation' in doc && typeof doc.variation !== 'number') {
    return { ok: false, reason: 'The file is damaged: "variation" is not a number.' };
  }
  for (const key of ['samplerAssetFault', 'samplerZoneProgram']) {
    if (key in doc && typeof doc[key] !== 'string') {
      return { ok: false, reason: `The file is damaged: "${key}" is not a text.` };
    }
  }
  if ('ccMap' in doc && (Array.isArray(doc.ccMap) || isObject(doc.ccMap))) {
    const list = Array.isArray(doc.ccMap) ? doc.ccMap : doc.ccMap.bindings;
    if (Array.isArray(list)) {
      for (const b of list) {
        if (!isObject(b)) continue;
        for (const key of ['path', 'curve', 'valueMode', 'takeover']) {
          if (key in b && typeof b[key] !== 'string') {
            return { ok: false, reason: `The file is damaged: a CC binding's "${key}" is not a text.` };
          }
        }
      }
    }
  }
  return { ok: true, state: doc, values: known.length };
}

// The text a saved state is written as: indented, so it reads well in an editor.
export function stateFileText(state) {
  return `${JSON.stringify(state, null, 2)}\n`;
}

export function stateFileName(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `tavisk-state-${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}-${pad(date.getHours())}${pad(date.getMinutes())}.json`;
}
