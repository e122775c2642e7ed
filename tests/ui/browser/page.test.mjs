// The editor page in a real Chromium, talking to a stand-in plug-in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { findChromium, hello, launch, openEditor, startServer } from './rig.mjs';

const shots = process.env.TAVISK_UI_SHOTS || path.join(tmpdir(), 'tavisk-ui-shots');
const skip = findChromium() ? false : 'no chromium on PATH (set TAVISK_CHROMIUM)';

describe('editor page', { skip }, () => {
  let server;
  let base;
  let browser;

  before(async () => {
    ({ server, base } = await startServer());
    browser = await launch();
    await mkdir(shots, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    server?.close();
  });

  async function editor(size) {
    const e = await openEditor(browser.context, base, size);
    await e.deliver(hello());
    await e.take();
    return e;
  }

  test('says ready, shows the hello, and asks once for the state', async () => {
    const e = await openEditor(browser.context, base);
    assert.deepEqual(await e.posted(), [{ type: 'quarn.ready' }]);
    await e.deliver(hello());
    const { page } = e;
    assert.equal(await page.getAttribute('#knob-timing', 'aria-valuetext'), 'up to 10 ms');
    assert.equal(await page.textContent('#readout-velocity'), '±12 steps');
    assert.equal(await page.inputValue('#seed'), '4660');
    assert.equal(await page.getAttribute('#on', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('#health', 'data-level'), 'ok');
    await e.deliver(hello());
    assert.deepEqual((await e.posted()).filter((m) => m.type === 'quarn.getState'), [{ type: 'quarn.getState' }]);
    assert.deepEqual(e.errors, []);
    await page.close();
  });

  test('a drag on Timing is one gesture: beginEdit, setParams, endEdit', async () => {
    const e = await editor();
    const { page } = e;
    const box = await page.locator('#knob-timing').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let dy = 5; dy <= 40; dy += 5) await page.mouse.move(x, y - dy);
    await page.mouse.up();
    const sent = await e.take();
    assert.deepEqual(sent[0], { type: 'quarn.beginEdit', path: 'tavisk.timing' });
    assert.deepEqual(sent.at(-1), { type: 'quarn.endEdit', path: 'tavisk.timing' });
    const sets = sent.slice(1, -1);
    assert.ok(sets.length >= 3 && sets.every((m) => m.type === 'quarn.setParam' && m.path === 'tavisk.timing'));
    assert.ok(sets.every((m, i) => i === 0 || m.value > sets[i - 1].value), 'rises as the mouse goes up');
    assert.ok(Math.abs(sets.at(-1).value - 0.4) < 1e-9, `${sets.at(-1).value}`);
    assert.equal(await page.getAttribute('#knob-timing', 'aria-valuetext'), 'up to 20 ms');

    // Keys, wheel and double-click are gestures too; a click that does not move sends nothing.
    await page.mouse.click(x, y);
    assert.deepEqual(await e.take(), []);
    await page.focus('#knob-velocity');
    await page.keyboard.press('End');
    assert.deepEqual(await e.take(), [
      { type: 'quarn.beginEdit', path: 'tavisk.velocityRand' },
      { type: 'quarn.setParam', path: 'tavisk.velocityRand', value: 1 },
      { type: 'quarn.endEdit', path: 'tavisk.velocityRand' },
    ]);
    await page.dblclick('#knob-velocity');
    assert.deepEqual((await e.take()).map((m) => [m.type, m.value]), [['quarn.beginEdit', undefined], ['quarn.setParam', 0], ['quarn.endEdit', undefined]]);
    await page.mouse.move(x, y);
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => window.__posted.some((m) => m.type === 'quarn.endEdit'));
    assert.deepEqual((await e.take()).map((m) => m.type), ['quarn.beginEdit', 'quarn.setParam', 'quarn.setParam', 'quarn.endEdit']);
    await page.close();
  });

  test('host changes move the controls at once and are not sent back', async () => {
    const e = await editor();
    const { page } = e;
    await e.deliver({ type: 'quarn.paramChanged', path: 'tavisk.timing', value: 0.6, normalized: 0.6 });
    await e.deliver({ type: 'quarn.paramChanged', path: 'tavisk.on', value: 0, normalized: 0 });
    await e.deliver({ type: 'quarn.paramChanged', path: 'tavisk.seed', value: 99, normalized: 99 / 65535 });
    await e.deliver({ type: 'quarn.paramChanged', path: 'tavisk.timing', value: 'bad' });
    assert.equal(await page.getAttribute('#knob-timing', 'aria-valuetext'), 'up to 30 ms');
    assert.equal(await page.getAttribute('#on', 'aria-checked'), 'false');
    assert.equal(await page.inputValue('#seed'), '99');
    assert.deepEqual(await e.take(), []);
    // The seed field and its dice send whole-number gestures; bad text is refused in words.
    await page.fill('#seed', '70000');
    await page.press('#seed', 'Enter');
    assert.match(await page.textContent('#seed-error'), /0 to 65535/);
    await page.fill('#seed', '123');
    await page.press('#seed', 'Enter');
    await page.click('#new-seed');
    const sent = await e.take();
    const seeds = sent.filter((m) => m.type === 'quarn.setParam').map((m) => m.value);
    assert.equal(seeds[0], 123);
    assert.ok(Number.isInteger(seeds[1]) && seeds[1] !== 123 && seeds[1] >= 0 && seeds[1] <= 65535);
    assert.deepEqual(sent.map((m) => m.type).filter((t) => t !== 'quarn.setParam'), ['quarn.beginEdit', 'quarn.endEdit', 'quarn.beginEdit', 'quarn.endEdit']);
    await page.close();
  });

  test('CC map: add, edit and remove send the whole map; the plug-in map replaces it', async () => {
    const e = await editor();
    const { page } = e;
    await page.click('.tab[data-page="page-ccmap"]');
    assert.equal(await page.locator('#cc-rows tr.binding').count(), 1);
    await page.click('#cc-add');
    let sent = await e.take();
    assert.deepEqual(sent.at(-1), { type: 'quarn.setCcMap', map: { version: 1, bindings: [{ cc: 74, path: 'tavisk.timing', curve: 'exp' }, { cc: 1, path: 'tavisk.timing' }] } });
    await page.selectOption('#cc-rows tr.binding:nth-child(2) select[aria-label^="Parameter"]', 'tavisk.seed');
    await page.selectOption('#cc-rows tr.binding:nth-child(2) select[aria-label^="Channel"]', '10');
    await page.fill('#cc-rows tr.binding:nth-child(2) input.cc-number', '300');
    await page.press('#cc-rows tr.binding:nth-child(2) input.cc-number', 'Tab');
    assert.match(await page.textContent('#cc-error'), /0 to 127/);
    sent = await e.take();
    assert.deepEqual(sent.at(-1).map.bindings[1], { cc: 1, path: 'tavisk.seed', channel: 10 });
    assert.equal(sent.length, 2, 'the refused number sent nothing');
    await page.click('#cc-rows button[aria-label="Remove binding 1"]');
    sent = await e.take();
    assert.deepEqual(sent, [{ type: 'quarn.setCcMap', map: { version: 1, bindings: [{ cc: 1, path: 'tavisk.seed', channel: 10 }] } }]);
    await e.deliver({ type: 'quarn.ccMapChanged', map: { version: 1, bindings: [] } });
    assert.equal(await page.locator('#cc-rows tr').count(), 0);
    assert.ok(await page.isVisible('#cc-empty'));
    await page.close();
  });

  test('state: export saves the plug-in state, import sends a state document and refuses others in words', async () => {
    const e = await editor();
    const { page } = e;
    await page.click('.tab[data-page="page-state"]');
    const state = { params: { 'tavisk.on': 1, 'tavisk.timing': 0.25, 'tavisk.velocityRand': 0.5, 'tavisk.seed': 7 }, ccMap: { version: 1, bindings: [] } };
    const download = page.waitForEvent('download');
    await page.click('#state-export');
    assert.deepEqual(await e.take(), [{ type: 'quarn.getState' }]);
    await e.deliver({ type: 'quarn.state', state });
    const saved = path.join(shots, 'exported-state.json');
    await (await download).saveAs(saved);
    assert.deepEqual(JSON.parse(await readFile(saved, 'utf8')), state);

    await page.setInputFiles('#state-file', saved);
    await page.waitForFunction(() => window.__posted.length > 0);
    assert.deepEqual(await e.take(), [{ type: 'quarn.setState', state }]);

    for (const [name, text, words] of [
      ['notes.txt', 'hello there', /not JSON/],
      ['ccmap.json', '{"version":1,"bindings":[]}', /no parameter values/],
    ]) {
      await page.setInputFiles('#state-file', { name, mimeType: 'application/json', buffer: Buffer.from(text) });
      await page.waitForSelector('#state-error:not([hidden])');
      const shown = await page.textContent('#state-error');
      assert.match(shown, words);
      assert.match(shown, /Nothing was changed/);
      assert.deepEqual(await e.take(), []);
    }
    await page.close();
  });

  test('banks: errors in words, download progress, and no folder picker', async () => {
    const e = await editor();
    const { page } = e;
    await page.click('.tab[data-page="page-banks"]');
    assert.deepEqual(await e.take(), [{ type: 'quarn.getBankState' }]);
    await page.click('#bank-load');
    assert.match(await page.textContent('#bank-error'), /Enter the folder/);
    assert.deepEqual(await e.take(), []);
    await page.fill('#bank-path', '/banks/Big Pack');
    await page.click('#bank-load');
    assert.deepEqual(await e.take(), [{ type: 'quarn.loadBank', source: 'user-folder', bankPath: '/banks/Big Pack', url: '', sha256: '', instrument: '' }]);
    await e.deliver({ type: 'quarn.bankState', reason: 'loadBank', stateVersion: 1, pads: {}, banks: [], presets: { bankScoped: false, items: [] }, error: { code: 'bank-too-large', requestedId: '/banks/Big Pack' } });
    const tooLarge = await page.textContent('#bank-error');
    assert.match(tooLarge, /too large to load/);
    assert.doesNotMatch(tooLarge, /bank-too-large/);

    await page.check('input[name="bank-source"][value="hosted"]');
    await page.fill('#bank-url', 'http://example.invalid/pack.zip');
    await page.fill('#bank-sha', 'ab'.repeat(32));
    await page.click('#bank-load');
    assert.equal((await e.take())[0].source, 'hosted');
    await e.deliver({ type: 'quarn.bankFetch', url: 'http://example.invalid/pack.zip', received: 1048576, total: 4194304 });
    assert.match(await page.textContent('#bank-status'), /1\.0 MB of 4\.0 MB \(25%\)/);
    assert.equal(await page.getAttribute('#bank-progress', 'value'), '0.25');
    await e.deliver({ type: 'quarn.bankState', reason: 'loadBank', stateVersion: 1, pads: { kick: { gain: 2 } }, banks: [], presets: { bankScoped: false, items: [] }, error: { code: 'bank-fetch-failed', requestedId: 'http://example.invalid/pack.zip' } });
    assert.match(await page.textContent('#bank-error'), /could not be downloaded from http:\/\/example\.invalid\/pack\.zip/);
    assert.match(await page.textContent('#pad-list'), /Gain: 2/);

    await page.check('input[name="bank-source"][value="user-folder"]');
    await page.click('#bank-browse');
    assert.deepEqual(await e.take(), [{ type: 'quarn.pickFolder' }]);
    await page.waitForFunction(() => /no folder picker/.test(document.getElementById('bank-status').textContent));
    await page.close();
  });

  test('diagnostics: subscribes while open and shows events, host facts and identity', async () => {
    const e = await editor();
    const { page } = e;
    await page.click('#health');
    assert.deepEqual(await e.take(), [{ type: 'quarn.diag.subscribe', feeds: ['lifecycle'], hz: 10 }]);
    await e.deliver({ type: 'quarn.lifecycle', events: [{ seq: 1, timeMs: 2, kind: 'created' }, { seq: 2, timeMs: 1500, kind: 'editorOpened' }] });
    await e.deliver({ type: 'quarn.lifecycle', events: [{ seq: 3, timeMs: 1600, kind: 'stateSaved', detail: { stateBytes: 120, source: 'ui' } }] });
    await e.deliver({ type: 'quarn.hostChanged', host: { sampleRate: 44100 }, event: { seq: 1, timeMs: 0, kind: 'sampleRateChanged' } });
    await e.deliver({ type: 'quarn.runtimeDiagnostics', report: { status: 'degraded', counters: { diagnostics: 1, 'diagnostics.dropped': 0 }, diagnostics: [{ severity: 'warning', code: 'runtime.suspicious-silence', phase: 'process', message: 'no notes for a while' }] } });
    const events = await page.locator('#diag-events li').allTextContents();
    assert.equal(events.length, 3);
    assert.match(events[0], /State saved.*stateBytes 120/);
    assert.match(await page.textContent('#diag-host'), /44\.1 kHz/);
    assert.match(await page.textContent('#diag-identity'), /abc1234/);
    assert.equal(await page.getAttribute('#health', 'data-level'), 'warn');
    await page.click('#panel-close');
    assert.deepEqual(await e.take(), [{ type: 'quarn.diag.unsubscribe' }]);
    await page.close();
  });

  // Every control inside the window, none on top of another, nothing scrolled out.
  async function checkLayout(page) {
    return page.evaluate(() => {
      const problems = [];
      const w = window.innerWidth;
      const h = window.innerHeight;
      const ids = ['#on', '#health', '#knob-timing', '#knob-velocity', '#readout-timing', '#readout-velocity', '#seed', '#new-seed', '#preview-canvas', ...[...document.querySelectorAll('.tab')].map((_, i) => `.tab:nth-child(${i + 1})`)];
      const boxes = ids.map((sel) => [sel, document.querySelector(sel).getBoundingClientRect()]);
      for (const [sel, r] of boxes) {
        if (r.width < 8 || r.height < 8) problems.push(`${sel} is too small (${r.width}x${r.height})`);
        if (r.left < 0 || r.top < 0 || r.right > w + 0.5 || r.bottom > h + 0.5) problems.push(`${sel} is outside the window`);
      }
      for (let i = 0; i < boxes.length; i += 1) {
        for (let j = i + 1; j < boxes.length; j += 1) {
          const [a, ra] = boxes[i];
          const [b, rb] = boxes[j];
          if (ra.left < rb.right - 0.5 && rb.left < ra.right - 0.5 && ra.top < rb.bottom - 0.5 && rb.top < ra.bottom - 0.5) problems.push(`${a} overlaps ${b}`);
        }
      }
      for (const node of document.querySelectorAll('.knob-readout, .tab, .switch-text, .product')) {
        if (node.offsetParent && node.scrollWidth > node.clientWidth + 1) problems.push(`text of ${node.className} is cut off`);
      }
      if (document.documentElement.scrollWidth > w || document.documentElement.scrollHeight > h) problems.push('the page scrolls');
      const small = [...document.querySelectorAll('body *')].filter((n) => n.offsetParent && n.childNodes.length && [...n.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim()) && parseFloat(getComputedStyle(n).fontSize) < 11);
      if (small.length) problems.push(`text below 11 px: ${small.map((n) => n.className || n.tagName).join(', ')}`);
      return problems;
    });
  }

  for (const [width, height] of [[320, 240], [640, 420], [1100, 800]]) {
    test(`layout holds at ${width} x ${height}, light and dark, with and without a panel`, async () => {
      const e = await editor({ width, height });
      const { page } = e;
      for (const scheme of ['dark', 'light']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.deepEqual(await checkLayout(page), [], `${scheme}`);
        await page.screenshot({ path: path.join(shots, `editor-${width}x${height}-${scheme}.png`) });
      }
      await page.click('.tab[data-page="page-ccmap"]');
      const panel = await page.locator('#panel').boundingBox();
      assert.ok(panel.x >= 0 && panel.y >= 0 && panel.x + panel.width <= width + 0.5 && panel.y + panel.height <= height + 0.5, 'the panel fits');
      if (width >= 900) assert.deepEqual(await checkLayout(page), [], 'a panel beside the controls leaves them whole');
      await page.screenshot({ path: path.join(shots, `editor-${width}x${height}-light-ccmap.png`) });
      await page.close();
    });
  }
});
