// The randomizer's arithmetic, in the page: which delay and velocity the next note-ons
// after a reset will get. It must match the kernel bit for bit, so it follows the same
// steps in the same order: the hash input is the seed times a constant plus the note
// counter, both draws hash that input (the velocity draw with a salt), and every value
// the kernel receives as single precision (parameters, velocities, the sample rate) is
// rounded the same way here with Math.fround.

const TWO_POW_32 = 4294967296;
const VELOCITY_SALT = 0xdeadbeef | 0;
const SEED_MULTIPLIER = 0x9e3779b1 | 0;
export const TIMING_SECONDS = 0.05;
export const MAX_VELOCITY_STEPS = 32;
// The highest rate the kernel runs at; above it the plug-in runs the kernel at 48 kHz.
export const MAX_KERNEL_RATE = 48640;
export const FALLBACK_KERNEL_RATE = 48000;
// The preview's note: a velocity in the middle, so the chart shows the whole spread
// without clipping at 1 or 127.
export const REFERENCE_VELOCITY = 64;
export const PREVIEW_NOTES = 32;

// Halves go up (2.5 gives 3, -2.5 gives -2); zeros and non-finite values stay.
export function roundHalfUp(x) {
  if (!Number.isFinite(x) || x === 0) {
    return x;
  }
  const down = Math.floor(x);
  return x - down < 0.5 ? down : down + 1;
}

// One 32-bit mixing step, mapped to [0, 1).
export function hashStep(x) {
  let h = x >>> 0;
  h ^= h >>> 16;
  h = Math.imul(h, 0x7feb352d);
  h ^= h >>> 15;
  h = Math.imul(h, 0x846ca68b);
  h ^= h >>> 16;
  return (h >>> 0) / TWO_POW_32;
}

function clampUnit(x) {
  return Math.max(0, Math.min(1, x));
}

// The rate the kernel runs at for a host: the host's own rate when the kernel accepts
// it, else 48 kHz; a reported internal rate wins. Without host facts, 48 kHz.
export function kernelRate(host) {
  if (host && Number(host.internalSampleRate) > 0) {
    return Number(host.internalSampleRate);
  }
  const rate = host ? Number(host.sampleRate) : 0;
  return rate > 0 && rate <= MAX_KERNEL_RATE ? rate : FALLBACK_KERNEL_RATE;
}

// The settings as the kernel holds them, from plain parameter values.
export function kernelSettings({ seed, timing, velocityRand, sampleRate }) {
  const s = Math.fround(Number(seed) || 0);
  return {
    seed: roundHalfUp(Math.max(0, Math.min(65535, s))),
    timing: clampUnit(Math.fround(Number(timing) || 0)),
    velocityRand: clampUnit(Math.fround(Number(velocityRand) || 0)),
    sampleRate: Math.fround(sampleRate),
  };
}

// The note-on with counter value index (0 for the first after a reset) played at
// velocity steps (1..127): its delay in frames and its velocity in steps.
export function drawNote(settings, index, velocity) {
  const k = kernelSettings(settings);
  const m = Math.imul(k.seed >>> 0, SEED_MULTIPLIER);
  const base = index + m;
  const rv = hashStep((base | 0) ^ VELOCITY_SALT);
  const value = Math.fround(velocity / 127);
  let v = value * 127 + (rv * 2 - 1) * k.velocityRand * MAX_VELOCITY_STEPS;
  v = v > 127 ? 127 : v;
  v = v < 1 ? 1 : v;
  v = roundHalfUp(v);
  const rt = hashStep(base);
  const delayFrames = roundHalfUp(rt * k.timing * TIMING_SECONDS * k.sampleRate);
  return { delayFrames, velocity: v };
}

// The first count note-ons after a reset for plain parameter values and host facts:
// delay in frames and milliseconds, velocity and its change from the reference note.
export function previewNotes(params, host, count = PREVIEW_NOTES, velocity = REFERENCE_VELOCITY) {
  const sampleRate = kernelRate(host);
  const settings = { ...params, sampleRate };
  const notes = [];
  for (let i = 0; i < count; i += 1) {
    const note = drawNote(settings, i, velocity);
    notes.push({
      delayFrames: note.delayFrames,
      delayMs: (note.delayFrames / sampleRate) * 1000,
      velocity: note.velocity,
      change: note.velocity - velocity,
    });
  }
  return notes;
}
