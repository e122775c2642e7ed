// Readers of plug-in messages, and the CC map, pad, bank and state models.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { messageType, readBankFetch, readFolderPicked, readHello, readLifecycle, readParamChanged, readState, send } from '../../../ui/js/protocol.js';
import { addBinding, editBinding, readCcMap, removeBinding, sameMap, writeCcMap, MAX_BINDINGS } from '../../../ui/js/ccmap.js';
import { readPads, setPadSetting, removePadSetting } from '../../../ui/js/pads.js';
import { bankErrorText, describeBankState, fetchProgress, loadRequest } from '../../../ui/js/banks.js';
import { checkStateDocument } from '../../../ui/js/state.js';
import { healthLevel, mergeHost, mergeLifecycle, hostLines } from '../../../ui/js/diagnostics.js';
import { layoutFor } from '../../../ui/js/layout.js';

test('readers refuse what they cannot use', () => {
  for (const m of [null, 'quarn.hello', [], {}, { type: 7 }, { type: 'other.hello' }]) {
    assert.equal(messageType(m), null, JSON.stringify(m));
  }
  assert.deepEqual(readParamChanged({ type: 'quarn.paramChanged', path: 'tavisk.timing', value: 0.25, normalized: 0.25 }), { path: 'tavisk.timing', value: 0.25 });
  assert.equal(readParamChanged({ type: 'quarn.paramChanged', path: 'tavisk.Timing', value: 0.25 }), null);
  assert.equal(readParamChanged({ type: 'quarn.paramChanged', path: 'tavisk.timing', value: '0.25' }), null);
  assert.equal(readState({ type: 'quarn.state', state: 3 }), null);
  assert.deepEqual(readBankFetch({ type: 'quarn.bankFetch', url: 'u', received: 10, total: 'x' }), { url: 'u', received: 10, total: 0 });
  assert.deepEqual(readFolderPicked({ type: 'quarn.folderPicked', ok: false, cancelled: true }), { cancelled: true });
  assert.deepEqual(readFolderPicked({ type: 'quarn.folderPicked', ok: false, error: 'no picker' }), { error: 'no picker' });
  assert.equal(readLifecycle({ type: 'quarn.lifecycle', events: [{ seq: 1, kind: 'created' }, { kind: 'x' }] }).events.length, 1);
});

test('the hello gives plain values by path and keeps optional blocks optional', () => {
  const hello = readHello({
    type: 'quarn.hello',
    plugin: { name: 'Tavisk' },
    params: [
      { path: 'tavisk.on', value: 1, normalized: 1 },
      { path: 'tavisk.timing', value: 0.6, normalized: 0.6 },
      { path: 'tavisk.nope', value: 1 },
      { path: 'tavisk.seed', value: null },
    ],
    factoryPresets: [],
    identity: { name: 'Tavisk' },
    diagnostics: {},
    presetState: { factoryCount: 0 },
  });
  assert.deepEqual(hello.values, { 'tavisk.on': 1, 'tavisk.timing': 0.6 });
  assert.equal(hello.host, null);
  assert.equal(hello.ccMap, null);
  assert.equal(send.setParam('tavisk.timing', 0.5).type, 'quarn.setParam');
});

test('CC map: reading follows the plug-in, writing is canonical', () => {
  const read = readCcMap({
    version: 1,
    bindings: [
      { cc: 200, path: 'tavisk.seed' },
      { cc: 10.5, path: 'tavisk.timing', channel: 0, curve: 'exp', enabled: 'no' },
      { cc: '7', path: 'tavisk.timing' },
      { cc: 3, path: 'tavisk.other' },
      { cc: 4, path: 'tavisk.on', channel: 40, takeover: 'pickup', min: 0.2, enabled: false, curve: 'wobbly' },
    ],
  });
  assert.deepEqual(writeCcMap(read), {
    version: 1,
    bindings: [
      { cc: 127, path: 'tavisk.seed' },
      { cc: 11, path: 'tavisk.timing', channel: 1, curve: 'exp' },
      { cc: 4, path: 'tavisk.on', channel: 16, min: 0.2, takeover: 'pickup', enabled: false },
    ],
  });
  assert.deepEqual(readCcMap([]), []);
  assert.equal(readCcMap({ version: 1 }), null);
  assert.equal(readCcMap(Array.from({ length: 70 }, (_, i) => ({ cc: i, path: 'tavisk.on' }))).length, MAX_BINDINGS);
});

test('CC map: add, edit and remove, with errors in words that change nothing', () => {
  let map = addBinding([]);
  map = addBinding(map);
  assert.deepEqual(map.map((b) => b.cc), [1, 2]);
  const edited = editBinding(map, 1, 'cc', '74');
  assert.equal(edited.error, null);
  assert.equal(edited.bindings[1].cc, 74);
  for (const [field, input] of [['cc', '128'], ['cc', 'x'], ['channel', '17'], ['path', 'tavisk.nope'], ['curve', 'wobbly'], ['min', 'low']]) {
    const r = editBinding(map, 0, field, input);
    assert.ok(r.error, `${field} ${input}`);
    assert.equal(r.bindings, map);
  }
  assert.equal(editBinding(map, 0, 'channel', 'any').bindings[0].channel, 0);
  assert.equal(editBinding(map, 0, 'max', '').bindings[0].max, null);
  assert.deepEqual(removeBinding(edited.bindings, 0).map((b) => b.cc), [74]);
  assert.ok(sameMap(map, readCcMap(writeCcMap(map))));
  assert.equal(addBinding(Array.from({ length: 64 }, () => map[0])), null);
});

test('pad overrides: ranges and forms decide what is kept', () => {
  assert.deepEqual(
    readPads({ kick: { transpose: 12, fineTune: 'x', gain: null, reverse: true }, snare: { transpose: 12.5, release: 0 }, hat: { muted: 0 }, bad: 3 }),
    { kick: { transpose: 12 }, hat: { muted: 0 } },
  );
  assert.deepEqual(readPads(Object.fromEntries(Array.from({ length: 257 }, (_, i) => [`p${i}`, { gain: 1 }]))), {});
  const r = setPadSetting({}, 'kick', 'filterHz', '19.9');
  assert.match(r.error, /from 20 to 20000/);
  const ok = setPadSetting({}, 'kick', 'reverse', '1');
  assert.deepEqual(ok.pads, { kick: { reverse: 1 } });
  assert.deepEqual(removePadSetting(ok.pads, 'kick', 'reverse'), {});
  assert.ok(setPadSetting({}, ' ', 'gain', '1').error);
});

test('bank errors in words, with the reason when there is one', () => {
  for (const code of ['bank-missing', 'bank-hash-mismatch', 'bank-malformed', 'bank-unsupported-codec', 'bank-too-large', 'bank-instrument-unknown', 'bank-fetch-failed', 'missing']) {
    const text = bankErrorText({ code, requestedId: 'x' });
    assert.ok(text.length > 30 && !text.includes(code), code);
  }
  assert.match(bankErrorText({ code: 'bank-fetch-failed', requestedId: 'http://a/b.zip' }), /from http:\/\/a\/b\.zip/);
  assert.match(bankErrorText({ code: 'bank-too-large', requestedId: '', reason: 'arena full' }), /Reason: arena full$/);
  assert.match(bankErrorText({ code: 'bank-new-thing' }), /bank-new-thing/);
  assert.equal(bankErrorText(undefined), '');
  const d = describeBankState({
    type: 'quarn.bankState', reason: 'loadBank', stateVersion: 1, pads: {}, banks: [],
    runtime: { source: 'user-folder', locator: '/b', instrument: { id: 'kit', name: 'Kit', list: 'kits' }, positionings: [{ id: 'p', name: 'P', list: 'kits' }] },
    presets: { bankScoped: true, items: [{ id: 'a', name: 'A', instrument: 'kit', params: {} }] },
  });
  assert.equal(d.runtime.instrument.name, 'Kit');
  assert.deepEqual(d.presets, [{ id: 'a', name: 'A' }]);
  assert.equal(d.error, '');
  assert.deepEqual(fetchProgress({ received: 512, total: 2048 }).fraction, 0.25);
  assert.equal(fetchProgress({ received: 5, total: 0 }).fraction, null);
});

test('a load is asked for only with what it needs', () => {
  assert.deepEqual(loadRequest({ source: 'user-folder', bankPath: ' /banks/kit ', instrument: '' }).request, { source: 'user-folder', bankPath: '/banks/kit', instrument: '' });
  assert.ok(loadRequest({ source: 'user-folder', bankPath: '' }).error);
  assert.ok(loadRequest({ source: 'hosted', url: 'https://x/y.zip', sha256: 'abc' }).error);
  assert.ok(loadRequest({ source: 'hosted', url: 'x/y.zip', sha256: 'a'.repeat(64) }).error);
  assert.equal(loadRequest({ source: 'hosted', url: 'http://x/y.zip', sha256: 'A'.repeat(64) }).request.sha256, 'a'.repeat(64));
});

test('an import must be a state document, and says why not', () => {
  const good = checkStateDocument('{"params":{"tavisk.on":1,"tavisk.timing":0.25},"ccMap":{"version":1,"bindings":[]}}');
  assert.equal(good.ok, true);
  assert.equal(good.state.params['tavisk.timing'], 0.25);
  for (const [text, words] of [
    ['', /empty/],
    ['not json', /not JSON/],
    ['[1,2]', /no settings object/],
    ['{"version":1,"bindings":[]}', /no parameter values/],
    ['{"params":{"other.x":1}}', /none of its values/],
    ['{"params":{"tavisk.on":1},"variation":"2"}', /variation/],
    ['{"params":{"tavisk.on":1},"ccMap":[{"cc":1,"path":3}]}', /CC binding/],
    [`{"params":{"tavisk.on":1},"pad":"${'x'.repeat(70000)}"}`, /too large/],
  ]) {
    const r = checkStateDocument(text);
    assert.equal(r.ok, false, text.slice(0, 40));
    assert.match(r.reason, words);
  }
});

test('diagnostics: health levels, host deltas, lifecycle replays', () => {
  assert.equal(healthLevel({ status: 'healthy' }), 'ok');
  assert.equal(healthLevel({ status: 'degraded' }), 'warn');
  assert.equal(healthLevel({ status: 'failed' }), 'error');
  assert.equal(healthLevel(null), 'unknown');
  const host = mergeHost({ sampleRate: 44100, maxBlockFrames: 512, processMode: 'realtime', latencySamples: 0 }, { sampleRate: 48000 });
  assert.deepEqual(hostLines(host).slice(0, 2), [['Sample rate', '48 kHz'], ['Block size', '512 frames']]);
  const merged = mergeLifecycle([{ seq: 1 }, { seq: 2 }], [{ seq: 2 }, { seq: 3 }]);
  assert.deepEqual(merged.map((e) => e.seq), [1, 2, 3]);
});

test('layout: one answer for every size', () => {
  assert.deepEqual(layoutFor(320, 240), { columns: 1, compact: true, tight: true, previewStrip: true, panelBeside: false });
  assert.deepEqual(layoutFor(640, 420), { columns: 2, compact: false, tight: false, previewStrip: false, panelBeside: false });
  assert.deepEqual(layoutFor(1100, 800), { columns: 2, compact: false, tight: false, previewStrip: false, panelBeside: true });
});
