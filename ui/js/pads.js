// Per-pad overrides of a loaded instrument: which settings exist, their ranges, and
// checks in words before anything is sent.

export const MAX_PADS = 256;
export const MAX_PAD_KEY_BYTES = 160;

// key, label, unit, range, and whether only whole numbers (or only 0 and 1) count.
export const PAD_SETTINGS = [
  { key: 'transpose', label: 'Transpose', unit: 'semitones', min: -24, max: 24, defaultValue: 0, form: 'whole' },
  { key: 'fineTune', label: 'Fine tune', unit: 'cents', min: -100, max: 100, defaultValue: 0, form: 'any' },
  { key: 'gain', label: 'Gain', unit: '×', min: 0, max: 4, defaultValue: 1, form: 'any' },
  { key: 'pan', label: 'Pan', unit: '', min: -1, max: 1, defaultValue: 0, form: 'any' },
  { key: 'start', label: 'Start', unit: 'of the zone', min: 0, max: 1, defaultValue: 0, form: 'any' },
  { key: 'end', label: 'End', unit: 'of the zone', min: 0, max: 1, defaultValue: 1, form: 'any' },
  { key: 'attack', label: 'Attack', unit: 's', min: 0, max: 2, defaultValue: 0, form: 'any' },
  { key: 'release', label: 'Release', unit: 's', min: 0.001, max: 4, defaultValue: 0.025, form: 'any' },
  { key: 'filterHz', label: 'Filter', unit: 'Hz', min: 20, max: 20000, defaultValue: 20000, form: 'any' },
  { key: 'resonance', label: 'Resonance', unit: '', min: 0.1, max: 18, defaultValue: 0.7, form: 'any' },
  { key: 'reverse', label: 'Reverse', unit: '', min: 0, max: 1, defaultValue: 0, form: 'flag' },
  { key: 'muted', label: 'Muted', unit: '', min: 0, max: 1, defaultValue: 0, form: 'flag' },
  { key: 'chokeGroup', label: 'Choke group', unit: '', min: 0, max: 8, defaultValue: 0, form: 'whole' },
  { key: 'roundRobinGroup', label: 'Round-robin group', unit: '', min: 0, max: 8, defaultValue: 0, form: 'whole' },
  { key: 'velocitySensitivity', label: 'Velocity sensitivity', unit: '', min: 0, max: 1, defaultValue: 1, form: 'any' },
];

export function padSetting(key) {
  return PAD_SETTINGS.find((s) => s.key === key) || null;
}

function accepted(setting, v) {
  if (!Number.isFinite(v) || v < setting.min || v > setting.max) return false;
  if (setting.form === 'whole') return Math.floor(v) === v;
  if (setting.form === 'flag') return v === 0 || v === 1;
  return true;
}

// The overrides in a map value, read as the plug-in reads them: unknown keys,
// out-of-range and non-numeric settings are dropped, empty pads too.
export function readPads(value) {
  const out = {};
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return out;
  }
  const keys = Object.keys(value);
  if (keys.length > MAX_PADS) {
    return out;
  }
  for (const pad of keys) {
    const settings = value[pad];
    if (!pad || settings === null || typeof settings !== 'object' || Array.isArray(settings)) continue;
    if (new TextEncoder().encode(pad).length > MAX_PAD_KEY_BYTES) continue;
    const kept = {};
    for (const s of PAD_SETTINGS) {
      if (typeof settings[s.key] === 'number' && accepted(s, settings[s.key])) kept[s.key] = settings[s.key];
    }
    if (Object.keys(kept).length) out[pad] = kept;
  }
  return out;
}

// Sets one setting of one pad from typed text: the new map, or an error in words.
export function setPadSetting(pads, pad, key, text) {
  const setting = padSetting(key);
  const name = String(pad).trim();
  if (!name) {
    return { pads, error: 'Name the pad first (the pad key of the instrument, for example a note name).' };
  }
  if (new TextEncoder().encode(name).length > MAX_PAD_KEY_BYTES) {
    return { pads, error: `A pad name is at most ${MAX_PAD_KEY_BYTES} bytes long.` };
  }
  if (!setting) {
    return { pads, error: 'Choose a setting.' };
  }
  if (!(name in pads) && Object.keys(pads).length >= MAX_PADS) {
    return { pads, error: `An instrument keeps overrides for at most ${MAX_PADS} pads.` };
  }
  const v = Number(String(text).trim());
  if (String(text).trim() === '' || !accepted(setting, v)) {
    const range =
      setting.form === 'flag'
        ? '0 (off) or 1 (on)'
        : `${setting.form === 'whole' ? 'a whole number ' : ''}from ${setting.min} to ${setting.max}`;
    return { pads, error: `${setting.label} takes ${range}.` };
  }
  return { pads: { ...pads, [name]: { ...(pads[name] || {}), [key]: v } }, error: null };
}

export function removePadSetting(pads, pad, key) {
  const next = { ...pads };
  if (!next[pad]) return next;
  const settings = { ...next[pad] };
  delete settings[key];
  if (Object.keys(settings).length) next[pad] = settings;
  else delete next[pad];
  return next;
}

export function removePad(pads, pad) {
  const next = { ...pads };
  delete next[pad];
  return next;
}

export function settingText(key, value) {
  const s = padSetting(key);
  if (!s) return `${key} ${value}`;
  if (s.form === 'flag') return `${s.label}: ${value ? 'on' : 'off'}`;
  return `${s.label}: ${value}${s.unit ? ` ${s.unit}` : ''}`;
}
