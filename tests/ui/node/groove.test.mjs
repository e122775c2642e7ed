// The page's randomizer port against the kernel's own numbers, value for value.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { drawNote, hashStep, kernelRate, previewNotes, roundHalfUp } from '../../../ui/js/groove.js';

const table = JSON.parse(readFileSync(new URL('../groove-table.json', import.meta.url), 'utf8'));

test('every delay and velocity of the kernel table', () => {
  assert.ok(table.cases.length > 30);
  for (const c of table.cases) {
    const got = { delayFrames: [], velocities: [] };
    for (let i = 0; i < table.notesPerCase; i += 1) {
      const note = drawNote(c, c.first + i, c.velocity);
      got.delayFrames.push(note.delayFrames);
      got.velocities.push(note.velocity);
    }
    const label = `seed ${c.seed} timing ${c.timing} velocityRand ${c.velocityRand} rate ${c.sampleRate} first ${c.first}`;
    assert.deepEqual(got.delayFrames, c.delayFrames, label);
    assert.deepEqual(got.velocities, c.velocities, label);
  }
});

test('the table spreads over what could go wrong', () => {
  const distinct = (key) => new Set(table.cases.map((c) => c[key])).size;
  assert.ok(distinct('seed') >= 6 && distinct('sampleRate') >= 4 && distinct('timing') >= 6);
  assert.ok(table.cases.some((c) => c.first >= 65536), 'a counter past 16 bits');
  assert.ok(table.cases.some((c) => c.velocities.includes(127)), 'the clamp at 127');
  assert.ok(table.cases.some((c) => c.velocities.includes(1)), 'the clamp at 1');
});

test('hash and rounding reference values', () => {
  assert.equal(hashStep(0) * 2 ** 32, 0);
  assert.equal(hashStep(1) * 2 ** 32, 0x688990c0);
  assert.equal(hashStep(0x9e3779b1) * 2 ** 32, 0x6d523710);
  for (const [x, want] of [[2.5, 3], [-2.5, -2], [0.49, 0], [-0, -0], [NaN, NaN]]) {
    assert.ok(Object.is(roundHalfUp(x), want), `${x}`);
  }
});

test('the kernel rate follows the host, falling back to 48 kHz above what the kernel takes', () => {
  for (const [host, want] of [
    [null, 48000],
    [{ sampleRate: 44100 }, 44100],
    [{ sampleRate: 48640 }, 48640],
    [{ sampleRate: 96000 }, 48000],
    [{ sampleRate: 96000, internalSampleRate: 44100 }, 44100],
    [{ sampleRate: 0 }, 48000],
  ]) {
    assert.equal(kernelRate(host), want, JSON.stringify(host));
  }
});

test('the preview gives delays in milliseconds and velocity changes from the reference note', () => {
  const notes = previewNotes({ seed: 1, timing: 1, velocityRand: 1 }, { sampleRate: 48000 }, 32, 100);
  assert.equal(notes.length, 32);
  assert.equal(notes[0].delayFrames, 1025);
  assert.equal(notes[0].delayMs, (1025 / 48000) * 1000);
  assert.equal(notes[0].change, 25);
  const still = previewNotes({ seed: 9, timing: 0, velocityRand: 0 }, null);
  assert.ok(still.every((n) => n.delayFrames === 0 && n.change === 0));
});
