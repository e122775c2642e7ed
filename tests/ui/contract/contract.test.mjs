// Guards the page-contract script the native view injects (the build writes it from the one
// constant): what postMessage posts, that every handler gets each delivered object even when one
// throws, and that a second injection keeps the page's first window.quarnHost and its handlers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const file = process.env.TAVISK_UI_CONTRACT_SCRIPT;
assert.ok(file, 'TAVISK_UI_CONTRACT_SCRIPT names the contract script the build writes');
const script = readFileSync(file, 'utf8');

// A page's global object with a native handler that records each posted text.
function newPage() {
  const posted = [];
  const logged = [];
  const window = { webkit: { messageHandlers: { quarn: { postMessage: (text) => posted.push(text) } } } };
  window.window = window;
  window.JSON = JSON;
  window.console = { error: (e) => logged.push(e) };
  const context = vm.createContext(window);
  vm.runInContext(script, context);
  return { window, posted, logged, inject: () => vm.runInContext(script, context) };
}

test('postMessage posts the JSON text of the object to the "quarn" handler', () => {
  const { window, posted } = newPage();
  window.quarnHost.postMessage({ type: 'quarn.setParam', path: 'tavisk.timing', value: 12.5 });
  assert.deepEqual(posted, ['{"type":"quarn.setParam","path":"tavisk.timing","value":12.5}']);
  assert.equal(typeof posted[0], 'string');
});

test('_deliver hands the object to every handler in order, past one that throws', () => {
  const { window, logged } = newPage();
  const seen = [];
  window.quarnHost.onMessage((m) => seen.push(['first', m]));
  window.quarnHost.onMessage(() => {
    throw new Error('broken handler');
  });
  window.quarnHost.onMessage((m) => seen.push(['third', m]));
  const message = { type: 'quarn.hello' };
  window.quarnHost._deliver(message);
  assert.deepEqual(seen, [['first', message], ['third', message]]);
  assert.equal(seen[0][1], message);
  assert.equal(logged.length, 1);
  assert.match(String(logged[0]), /broken handler/);
});

test('a second injection keeps the first quarnHost and its handlers', () => {
  const { window, inject } = newPage();
  const host = window.quarnHost;
  const seen = [];
  host.onMessage((m) => seen.push(m.type));
  inject();
  assert.equal(window.quarnHost, host);
  window.quarnHost._deliver({ type: 'quarn.paramChanged' });
  assert.deepEqual(seen, ['quarn.paramChanged']);
});

test('the page gets exactly postMessage, onMessage and _deliver', () => {
  const { window } = newPage();
  assert.deepEqual(Object.keys(window.quarnHost), ['postMessage', 'onMessage', '_deliver']);
});
