import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PARAMS, displayText, dragValue, keyValue, normalize, paramByPath, parseSeed, randomSeed, snap, toPlain, wheelValue } from '../../../ui/js/params.js';

const timing = paramByPath('tavisk.timing');
const seed = paramByPath('tavisk.seed');
const on = paramByPath('tavisk.on');

test('conversions snap and clamp as the plug-in does', () => {
  assert.equal(toPlain(on, 0.5), 1);
  assert.equal(toPlain(on, 0.49), 0);
  assert.equal(toPlain(seed, 0.5), 32768);
  assert.equal(toPlain(seed, 1), 65535);
  assert.equal(normalize(seed, 70000), 1);
  assert.equal(toPlain(timing, -1), 0);
  assert.equal(snap(seed, 12.4), 12);
  assert.equal(snap(timing, NaN), 0);
  assert.deepEqual(PARAMS.map((p) => p.id), [0, 1, 2, 3]);
});

test('display texts speak in musical terms', () => {
  for (const [path, plain, text] of [
    ['tavisk.timing', 0.6, 'up to 30 ms'],
    ['tavisk.timing', 0.05, 'up to 2.5 ms'],
    ['tavisk.timing', 0, 'No delay'],
    ['tavisk.timing', 1, 'up to 50 ms'],
    ['tavisk.velocityRand', 0.375, '±12 steps'],
    ['tavisk.velocityRand', 0.1, '±3.2 steps'],
    ['tavisk.velocityRand', 0, 'No change'],
    ['tavisk.seed', 32768, '32768'],
    ['tavisk.on', 1, 'On'],
    ['tavisk.on', 0, 'Bypassed'],
  ]) {
    assert.equal(displayText(path, plain), text, `${path} ${plain}`);
  }
});

test('keys move by fine, normal and page steps and stop at the ends', () => {
  for (const [param, from, key, shift, want] of [
    [timing, 0.5, 'ArrowUp', false, 0.51],
    [timing, 0.5, 'ArrowDown', true, 0.499],
    [timing, 0.95, 'PageUp', false, 1],
    [timing, 0.3, 'Home', false, 0],
    [timing, 0.3, 'End', false, 1],
    [seed, 65535, 'ArrowUp', false, 65535],
    [seed, 10, 'PageDown', false, 0],
    [on, 1, 'ArrowDown', false, 0],
  ]) {
    assert.equal(keyValue(param, from, key, shift), want, `${param.path} ${from} ${key}`);
  }
  assert.equal(keyValue(timing, 0.5, 'a'), null);
  let v = 0;
  for (let i = 0; i < 30; i += 1) v = keyValue(timing, v, 'ArrowUp');
  assert.equal(v, 0.3, 'no float dust after repeated steps');
});

test('drag and wheel', () => {
  assert.equal(dragValue(timing, 0, -100), 0.5);
  assert.equal(dragValue(timing, 0, -100, true), 0.05);
  assert.equal(dragValue(timing, 0.2, 500), 0);
  assert.equal(dragValue(seed, 0, -1), 328);
  assert.equal(wheelValue(timing, 0.5, -3), 0.51);
  assert.equal(wheelValue(timing, 0.5, 0), 0.5);
});

test('seeds: typed text and new random seeds', () => {
  for (const [text, want] of [['42', 42], [' 65535 ', 65535], ['65536', null], ['-1', null], ['1.5', null], ['', null], ['abc', null]]) {
    assert.equal(parseSeed(text), want, JSON.stringify(text));
  }
  const draws = [0.5, 0.5, 0.25];
  assert.equal(randomSeed(32768, () => draws.shift()), 16384, 'a new seed always differs from the current one');
});
