// Bank state in words: what is loaded, what went wrong and what to do about it.

import { readPads } from './pads.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

const ERROR_WORDS = {
  'bank-missing': (id) =>
    id
      ? `No bank was found at “${id}”. Check that the folder exists and holds a bank manifest (bank.json).`
      : 'No bank was found. Choose a folder that holds a bank manifest (bank.json).',
  'bank-hash-mismatch': () =>
    'The bank’s files do not match its manifest: a file was changed or is damaged. Reinstall or download the bank again.',
  'bank-malformed': () =>
    'The bank manifest or one of its documents could not be read. The bank may be damaged or made for another product.',
  'bank-unsupported-codec': () =>
    'The bank holds audio in a format this plug-in cannot play. Banks need WAV files (PCM or float).',
  'bank-too-large': () => 'The bank is too large to load: its samples do not fit in the memory this plug-in sets aside.',
  'bank-instrument-unknown': (id) =>
    id ? `The bank has no instrument called “${id}”. Leave the instrument empty to load the first one.` : 'The bank has no such instrument.',
  'bank-fetch-failed': (id) =>
    `The bank could not be downloaded${id ? ` from ${id}` : ''}. Check the address (it must start with https://), the SHA-256 pin and your connection.`,
  missing: () => 'The plug-in’s audio side did not answer. Try again once the plug-in is processing.',
};

// The error of a bank state in words; the reason is added when the state carries one.
export function bankErrorText(error) {
  if (!isObject(error) || typeof error.code !== 'string' || !error.code) {
    return '';
  }
  const requested = typeof error.requestedId === 'string' ? error.requestedId : '';
  const words = ERROR_WORDS[error.code];
  let text = words ? words(requested) : `The bank could not be loaded (${error.code}).`;
  const reason = typeof error.reason === 'string' ? error.reason : typeof error.message === 'string' ? error.message : '';
  if (reason) {
    text += ` Reason: ${reason}`;
  }
  return text;
}

const SOURCE_WORDS = {
  'user-folder': 'Folder',
  'module-relative': 'Beside the plug-in',
  hosted: 'Download',
  embedded: 'Built in',
};

// A bank state document as what the panel shows. Missing parts are empty, never errors.
export function describeBankState(state) {
  if (!isObject(state)) {
    return null;
  }
  const runtime = isObject(state.runtime)
    ? {
        source: SOURCE_WORDS[state.runtime.source] || String(state.runtime.source || ''),
        locator: String(state.runtime.locator || ''),
        instrument: isObject(state.runtime.instrument)
          ? {
              id: String(state.runtime.instrument.id || ''),
              name: String(state.runtime.instrument.name || state.runtime.instrument.id || ''),
              list: String(state.runtime.instrument.list || ''),
            }
          : null,
        positionings: Array.isArray(state.runtime.positionings)
          ? state.runtime.positionings.filter(isObject).map((p) => ({ id: String(p.id || ''), name: String(p.name || p.id || '') }))
          : [],
      }
    : null;
  const presets =
    isObject(state.presets) && state.presets.bankScoped === true && Array.isArray(state.presets.items)
      ? state.presets.items.filter((p) => isObject(p) && typeof p.id === 'string' && p.id).map((p) => ({ id: p.id, name: String(p.name || p.id) }))
      : [];
  return {
    reason: typeof state.reason === 'string' ? state.reason : 'query',
    runtime,
    presets,
    pads: readPads(state.pads),
    error: bankErrorText(state.error),
  };
}

export function formatBytes(n) {
  if (!Number.isFinite(n) || n < 0) return '';
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// Download progress: a fraction (null when the size is unknown) and a text.
export function fetchProgress({ received, total }) {
  if (total > 0) {
    const fraction = Math.min(1, received / total);
    return { fraction, text: `Downloading… ${formatBytes(received)} of ${formatBytes(total)} (${Math.floor(fraction * 100)}%)` };
  }
  return { fraction: null, text: `Downloading… ${formatBytes(received)}` };
}

// Checks the form before a load is asked for: the message to send, or an error.
export function loadRequest({ source, bankPath, url, sha256, instrument }) {
  const inst = String(instrument || '').trim();
  if (source === 'hosted') {
    const u = String(url || '').trim();
    const pin = String(sha256 || '').trim().toLowerCase();
    if (!u) return { error: 'Enter the address of the bank’s ZIP archive.' };
    if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(u)) return { error: 'The address must be a full URL beginning with https://.' };
    if (!/^[0-9a-f]{64}$/.test(pin)) {
      return { error: 'The SHA-256 pin is the 64-character hexadecimal digest published with the bank.' };
    }
    return { request: { source: 'hosted', url: u, sha256: pin, instrument: inst } };
  }
  const path = String(bankPath || '').trim();
  if (!path) return { error: 'Enter the folder that holds the bank (the folder with bank.json), or use Browse.' };
  return { request: { source: 'user-folder', bankPath: path, instrument: inst } };
}

export const NO_PICKER_TEXT = 'This build has no folder picker. Type or paste the bank folder’s path instead.';
