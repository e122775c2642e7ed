// The four parameters: ranges, conversions between plain and normalized values, the
// texts a musician reads, and how keys, drags and the wheel move each one.

export const PARAMS = [
  { id: 0, path: 'tavisk.on', name: 'On', min: 0, max: 1, step: 1, defaultValue: 1 },
  { id: 1, path: 'tavisk.timing', name: 'Timing', min: 0, max: 1, step: 0, defaultValue: 0 },
  { id: 2, path: 'tavisk.velocityRand', name: 'Velocity Rand', min: 0, max: 1, step: 0, defaultValue: 0 },
  { id: 3, path: 'tavisk.seed', name: 'Seed', min: 0, max: 65535, step: 1, defaultValue: 0 },
];

export const MAX_TIMING_MS = 50;
export const MAX_VELOCITY_STEPS = 32;

export function paramByPath(path) {
  return PARAMS.find((p) => p.path === path) || null;
}

const half = (x) => Math.floor(x + 0.5);
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

export function toPlain(param, normalized) {
  let v = param.min + clamp(normalized, 0, 1) * (param.max - param.min);
  if (param.step !== 0) {
    v = param.step * half(v / param.step);
  }
  return v;
}

export function normalize(param, plain) {
  return param.max !== param.min ? clamp((plain - param.min) / (param.max - param.min), 0, 1) : 0;
}

// A plain value brought into the parameter's range and onto its step.
export function snap(param, plain) {
  if (!Number.isFinite(plain)) {
    return param.defaultValue;
  }
  return toPlain(param, normalize(param, plain));
}

function amount(x) {
  // One decimal while the number is small, whole numbers above; never "-0".
  const text = x < 9.95 ? (Math.round(x * 10) / 10).toFixed(1).replace(/\.0$/, '') : String(Math.round(x));
  return text === '-0' ? '0' : text;
}

// What the control reads out, in musical terms.
export function displayText(path, plain) {
  switch (path) {
    case 'tavisk.on':
      return plain >= 0.5 ? 'On' : 'Bypassed';
    case 'tavisk.timing':
      return plain <= 0 ? 'No delay' : `up to ${amount(plain * MAX_TIMING_MS)} ms`;
    case 'tavisk.velocityRand':
      return plain <= 0 ? 'No change' : `±${amount(plain * MAX_VELOCITY_STEPS)} steps`;
    case 'tavisk.seed':
      return String(Math.round(plain));
    default:
      return String(plain);
  }
}

// Key steps in plain units: arrows (fine with Shift), Page Up/Down.
function steps(param) {
  if (param.path === 'tavisk.seed') {
    return { fine: 1, normal: 1, page: 100 };
  }
  if (param.path === 'tavisk.on') {
    return { fine: 1, normal: 1, page: 1 };
  }
  return { fine: 0.001, normal: 0.01, page: 0.1 };
}

// The value a key gives from plain, or null when the key does not move the control.
export function keyValue(param, plain, key, shift = false) {
  const s = steps(param);
  const small = shift ? s.fine : s.normal;
  let next;
  switch (key) {
    case 'ArrowUp':
    case 'ArrowRight':
      next = plain + small;
      break;
    case 'ArrowDown':
    case 'ArrowLeft':
      next = plain - small;
      break;
    case 'PageUp':
      next = plain + s.page;
      break;
    case 'PageDown':
      next = plain - s.page;
      break;
    case 'Home':
      next = param.min;
      break;
    case 'End':
      next = param.max;
      break;
    default:
      return null;
  }
  // Rounding to the fine step keeps repeated key presses from piling up float dust.
  return snap(param, Math.round(next / s.fine) * s.fine);
}

// Pixels of vertical drag for the whole range; Shift makes a drag ten times finer.
export const DRAG_PIXELS = 200;

// The value after dragging dy pixels (up is negative dy) from a start value.
export function dragValue(param, startPlain, dy, shift = false) {
  const span = param.max - param.min;
  const perPixel = span / DRAG_PIXELS / (shift ? 10 : 1);
  return snap(param, startPlain - dy * perPixel);
}

// The value after a wheel move of deltaY (negative is up, as the browser reports it).
export function wheelValue(param, plain, deltaY, shift = false) {
  if (deltaY === 0) {
    return plain;
  }
  const key = deltaY < 0 ? 'ArrowUp' : 'ArrowDown';
  return keyValue(param, plain, key, shift);
}

// A new random seed that differs from the current one.
export function randomSeed(current, random = Math.random) {
  for (;;) {
    const seed = Math.floor(random() * 65536) % 65536;
    if (seed !== current) {
      return seed;
    }
  }
}

// A seed typed by the user: a whole number 0..65535, or null with nothing else.
export function parseSeed(text) {
  const trimmed = String(text).trim();
  if (!/^\d+$/.test(trimmed)) {
    return null;
  }
  const value = Number(trimmed);
  return value <= 65535 ? value : null;
}
