// The CC map as the page edits it: a list of bindings read the way the plug-in reads
// them, and written back in the plug-in's own canonical form so a round trip through
// the plug-in changes nothing.

import { PARAMS, paramByPath } from './params.js';

export const MAX_BINDINGS = 64;
export const CURVES = ['', 'exp', 'log', 's-curve'];
export const VALUE_MODES = ['', 'relative-signed-bit', 'relative-binary-offset', 'relative-twos-complement', 'toggle'];
export const TAKEOVERS = ['', 'pickup', 'scaled'];

export const CURVE_LABELS = { '': 'Linear', exp: 'Exponential', log: 'Logarithmic', 's-curve': 'S-curve' };
export const VALUE_MODE_LABELS = {
  '': 'Absolute',
  'relative-signed-bit': 'Relative (signed bit)',
  'relative-binary-offset': 'Relative (binary offset)',
  'relative-twos-complement': "Relative (two's complement)",
  toggle: 'Toggle',
};
export const TAKEOVER_LABELS = { '': 'Jump', pickup: 'Pick up', scaled: 'Scaled' };

const half = (x) => Math.floor(x + 0.5);
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// One binding with every field, defaults filled in.
export function makeBinding(fields = {}) {
  return {
    cc: 1,
    channel: 0,
    path: 'tavisk.timing',
    enabled: true,
    curve: '',
    valueMode: '',
    takeover: '',
    min: null,
    max: null,
    ...fields,
  };
}

function readBinding(value) {
  if (!isObject(value)) {
    return null;
  }
  const b = makeBinding();
  let sawCc = false;
  if (typeof value.cc === 'number' && Number.isFinite(value.cc)) {
    b.cc = clamp(half(value.cc), 0, 127);
    sawCc = true;
  }
  if (typeof value.channel === 'number' && Number.isFinite(value.channel)) {
    b.channel = clamp(half(value.channel), 1, 16);
  }
  if (typeof value.min === 'number' && Number.isFinite(value.min)) b.min = value.min;
  if (typeof value.max === 'number' && Number.isFinite(value.max)) b.max = value.max;
  if (!paramByPath(value.path)) {
    return null;
  }
  b.path = value.path;
  b.curve = CURVES.includes(value.curve) ? value.curve : '';
  b.valueMode = VALUE_MODES.includes(value.valueMode) ? value.valueMode : '';
  b.takeover = TAKEOVERS.includes(value.takeover) ? value.takeover : '';
  if (typeof value.enabled === 'boolean') b.enabled = value.enabled;
  return sawCc ? b : null;
}

// The bindings of a map value (an object with "bindings", or the list itself);
// incomplete bindings are dropped and at most 64 kept. Anything else is no map: null.
export function readCcMap(value) {
  const list = Array.isArray(value) ? value : isObject(value) && Array.isArray(value.bindings) ? value.bindings : null;
  if (!list) {
    return null;
  }
  return list.map(readBinding).filter(Boolean).slice(0, MAX_BINDINGS);
}

// The map in canonical form: members in a fixed order, defaults left out.
export function writeCcMap(bindings) {
  return {
    version: 1,
    bindings: bindings.map((b) => {
      const out = { cc: b.cc, path: b.path };
      if (b.channel) out.channel = b.channel;
      if (b.min !== null) out.min = b.min;
      if (b.max !== null) out.max = b.max;
      if (b.curve) out.curve = b.curve;
      if (b.valueMode) out.valueMode = b.valueMode;
      if (b.takeover) out.takeover = b.takeover;
      if (!b.enabled) out.enabled = false;
      return out;
    }),
  };
}

export function sameMap(a, b) {
  return JSON.stringify(writeCcMap(a)) === JSON.stringify(writeCcMap(b));
}

// A new binding on the lowest controller number not yet used (1 = mod wheel first),
// aimed at Timing; null when the map is full.
export function addBinding(bindings) {
  if (bindings.length >= MAX_BINDINGS) {
    return null;
  }
  const used = new Set(bindings.map((b) => b.cc));
  let cc = 1;
  while (used.has(cc) && cc < 127) cc += 1;
  return [...bindings, makeBinding({ cc })];
}

export function removeBinding(bindings, index) {
  return bindings.filter((_, i) => i !== index);
}

// Changes one field from what the user typed or chose. Answers the new list, or an
// error in words and the list unchanged.
export function editBinding(bindings, index, field, input) {
  const current = bindings[index];
  if (!current) {
    return { bindings, error: 'That binding no longer exists.' };
  }
  const next = { ...current };
  const text = String(input).trim();
  switch (field) {
    case 'cc': {
      if (!/^\d+$/.test(text) || Number(text) > 127) {
        return { bindings, error: 'A controller number is a whole number from 0 to 127.' };
      }
      next.cc = Number(text);
      break;
    }
    case 'channel': {
      const ch = text === '' || text === 'any' ? 0 : Number(text);
      if (!Number.isInteger(ch) || ch < 0 || ch > 16) {
        return { bindings, error: 'A MIDI channel is 1 to 16, or any channel.' };
      }
      next.channel = ch;
      break;
    }
    case 'path':
      if (!paramByPath(text)) {
        return { bindings, error: 'Choose one of the parameters.' };
      }
      next.path = text;
      break;
    case 'enabled':
      next.enabled = input === true || text === 'true';
      break;
    case 'curve':
    case 'valueMode':
    case 'takeover': {
      const allowed = { curve: CURVES, valueMode: VALUE_MODES, takeover: TAKEOVERS }[field];
      if (!allowed.includes(text)) {
        return { bindings, error: 'Choose one of the listed settings.' };
      }
      next[field] = text;
      break;
    }
    case 'min':
    case 'max': {
      if (text === '') {
        next[field] = null;
        break;
      }
      const v = Number(text);
      if (!Number.isFinite(v)) {
        return { bindings, error: 'A range end is a number, or empty for the full range.' };
      }
      next[field] = v;
      break;
    }
    default:
      return { bindings, error: 'Unknown setting.' };
  }
  const copy = bindings.slice();
  copy[index] = next;
  return { bindings: copy, error: null };
}

export function targetName(path) {
  const p = paramByPath(path);
  return p ? p.name : path;
}

export const TARGETS = PARAMS.map((p) => ({ path: p.path, name: p.name }));

// Well-known controller numbers, named where a musician would recognise them.
const CC_NAMES = { 1: 'Mod wheel', 2: 'Breath', 4: 'Foot', 7: 'Volume', 10: 'Pan', 11: 'Expression', 64: 'Sustain', 74: 'Brightness' };
export function ccName(cc) {
  return CC_NAMES[cc] || '';
}
