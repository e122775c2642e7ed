// The editor page in a real Chromium against the real plug-in, through `tavisk-host editor`: each
// check guards a fault that only the whole chain shows (page, shim, relay, harness, controller):
// a gesture that reaches the host unbracketed or echoes back, a host change the page never hears,
// a CC map that the host is not told to re-read, a state that does not round-trip, bank errors
// the page cannot show, a lifecycle replay that never arrives, a text with control bytes that the
// page drops, and a layout that breaks at the smallest or largest size.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { findChromium, launchPlain } from './rig.mjs';

const hostTool = process.env.TAVISK_HOST;
const bundle = process.env.TAVISK_BUNDLE;
const packWriter = process.env.TAVISK_UI_SOUND_PACK;
const shots = process.env.TAVISK_UI_SHOTS || path.join(tmpdir(), 'tavisk-ui-shots');
const skip = !findChromium() ? 'no chromium on PATH (set TAVISK_CHROMIUM)' : !hostTool || !bundle ? 'TAVISK_HOST and TAVISK_BUNDLE name the host tool and the bundle' : false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

describe('editor page against the real plug-in', { skip }, () => {
  let work;
  let host;
  let address;
  let recordFile;
  let browser;

  before(async () => {
    work = await mkdtemp(path.join(tmpdir(), 'tavisk-host-ui-'));
    await mkdir(shots, { recursive: true });
    recordFile = path.join(work, 'calls.jsonl');
    host = spawn(hostTool, ['editor', bundle, '--record', recordFile], { stdio: ['pipe', 'pipe', 'inherit'] });
    address = await new Promise((resolve, reject) => {
      let out = '';
      host.stdout.on('data', (chunk) => {
        out += chunk;
        const m = /editor: (http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/)\n/.exec(out);
        if (m) resolve(m[1]);
      });
      host.on('exit', (code) => reject(new Error(`tavisk-host editor ended with ${code}`)));
    });
    browser = await launchPlain();
  });

  after(async () => {
    await browser?.close();
    if (host && host.exitCode === null) {
      host.stdin.write('quit\n');
      await Promise.race([new Promise((r) => host.on('exit', r)), sleep(3000)]);
      if (host.exitCode === null) host.kill('SIGKILL');
    }
    if (work) await rm(work, { recursive: true, force: true });
  });

  async function calls() {
    const text = await readFile(recordFile, 'utf8').catch(() => '');
    return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  // A page of the editor, shown once the real hello arrived; what it receives is kept in __received.
  async function editor(size = { width: 640, height: 420 }) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    await page.setViewportSize(size);
    await page.goto(address);
    await page.waitForFunction(() => window.quarnHost && !/waiting/.test(document.getElementById('vendor').textContent));
    await page.evaluate(() => {
      window.__received = [];
      window.quarnHost.onMessage((m) => window.__received.push(m));
    });
    return {
      page,
      errors,
      received: (type) => page.evaluate((t) => window.__received.filter((m) => m.type === t), type),
    };
  }

  test('the address refuses requests without its token', async () => {
    const base = new URL(address);
    const res = await fetch(`${base.origin}/index.html`);
    assert.equal(res.status, 404);
  });

  test('a drag on Timing is beginEdit, performEdit(1, x)..., endEdit at the host, with no echo', async () => {
    const { page, received, errors } = await editor();
    const before = (await calls()).length;
    const box = await page.locator('#knob-timing').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let dy = 5; dy <= 40; dy += 5) await page.mouse.move(x, y - dy);
    await page.mouse.up();
    const gesture = await until(async () => {
      const c = (await calls()).slice(before);
      return c.at(-1)?.call === 'endEdit' ? c : null;
    }, 'endEdit');
    assert.deepEqual(gesture[0], { call: 'beginEdit', id: 1, value: 0, flags: 0 });
    const edits = gesture.slice(1, -1);
    assert.ok(edits.length >= 3 && edits.every((c) => c.call === 'performEdit' && c.id === 1), JSON.stringify(gesture));
    assert.ok(edits.every((c, i) => i === 0 || c.value > edits[i - 1].value), 'rises as the mouse goes up');
    const shown = Number(await page.getAttribute('#knob-timing', 'aria-valuenow'));
    assert.ok(Math.abs(edits.at(-1).value - shown) < 1e-9, `${edits.at(-1).value} vs ${shown}`);
    assert.deepEqual(gesture.at(-1), { call: 'endEdit', id: 1, value: 0, flags: 0 });
    await sleep(200);
    assert.deepEqual(await received('quarn.paramChanged'), [], 'the page hears no echo of its own edits');
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('a host-side change moves the control', async () => {
    const { page, received } = await editor();
    host.stdin.write('set 1 0.6\n');
    await page.waitForFunction(() => document.getElementById('knob-timing').getAttribute('aria-valuetext') === 'up to 30 ms');
    const changes = await received('quarn.paramChanged');
    assert.deepEqual(changes.at(-1), { type: 'quarn.paramChanged', path: 'tavisk.timing', value: 0.6, normalized: 0.6 });
    await page.close();
  });

  test('a CC map edit gives restartComponent(32) and the new assignment', async () => {
    const { page, received } = await editor();
    await page.click('.tab[data-page="page-ccmap"]');
    const before = (await calls()).length;
    const rows = await page.locator('#cc-rows tr.binding').count();
    await page.click('#cc-add');
    const restart = await until(async () => (await calls()).slice(before).find((c) => c.call === 'restartComponent'), 'restartComponent');
    assert.equal(restart.flags, 32);
    const changed = await until(async () => (await received('quarn.ccMapChanged')).at(-1), 'ccMapChanged');
    assert.equal(changed.map.bindings.length, rows + 1);
    assert.deepEqual(changed.map.bindings.at(-1), { cc: 1, path: 'tavisk.timing' });
    assert.equal(await page.locator('#cc-rows tr.binding').count(), rows + 1);
    // Remove what this test added, for the tests after it.
    await page.click(`#cc-rows button[aria-label="Remove binding ${rows + 1}"]`);
    await until(async () => (await received('quarn.ccMapChanged')).at(-1)?.map.bindings.length === rows, 'the removal');
    await page.close();
  });

  test('export then import restores every value', async () => {
    const { page } = await editor();
    host.stdin.write('set 0 0\nset 1 0.3\nset 2 0.75\nset 3 0.5\n');
    await page.waitForFunction(() => document.getElementById('seed').value === '32768');
    await page.click('.tab[data-page="page-state"]');
    const download = page.waitForEvent('download');
    await page.click('#state-export');
    const saved = path.join(work, 'state.json');
    await (await download).saveAs(saved);
    const exported = JSON.parse(await readFile(saved, 'utf8'));
    assert.deepEqual(exported.params, { 'tavisk.on': 0, 'tavisk.timing': 0.3, 'tavisk.velocityRand': 0.75, 'tavisk.seed': 32768 });

    host.stdin.write('set 0 1\nset 1 0\nset 2 0\nset 3 0\n');
    await page.waitForFunction(() => document.getElementById('seed').value === '0');
    await page.setInputFiles('#state-file', saved);
    await page.waitForFunction(() => document.getElementById('seed').value === '32768');
    assert.equal(await page.getAttribute('#on', 'aria-checked'), 'false');
    assert.equal(await page.getAttribute('#knob-timing', 'aria-valuenow'), '0.3');
    assert.equal(await page.getAttribute('#knob-velocity', 'aria-valuenow'), '0.75');
    // The plug-in itself holds the values again: a fresh page shows them from its hello.
    await page.close();
    const fresh = await editor();
    assert.equal(await fresh.page.inputValue('#seed'), '32768');
    assert.equal(await fresh.page.getAttribute('#knob-timing', 'aria-valuenow'), '0.3');
    await fresh.page.close();
  });

  test('a bank load shows bank-too-large for a real sound pack and bank-fetch-failed for an http address', { skip: packWriter ? false : 'TAVISK_UI_SOUND_PACK names the pack writer' }, async () => {
    const pack = path.join(work, 'Demo Pack');
    execFileSync(packWriter, [pack]);
    const { page } = await editor();
    await page.click('.tab[data-page="page-banks"]');
    await page.fill('#bank-path', pack);
    await page.click('#bank-load');
    await page.waitForSelector('#bank-error:not([hidden])');
    assert.match(await page.textContent('#bank-error'), /too large to load/);

    await page.check('input[name="bank-source"][value="hosted"]');
    await page.fill('#bank-url', 'http://127.0.0.1:9/pack.zip');
    await page.fill('#bank-sha', 'ab'.repeat(32));
    await page.click('#bank-load');
    await page.waitForFunction(() => /could not be downloaded/.test(document.getElementById('bank-error').textContent));
    await page.close();
  });

  test('subscribing shows the lifecycle replay', async () => {
    const { page } = await editor();
    await page.click('#health');
    await page.waitForFunction(() => document.querySelectorAll('#diag-events li').length > 0);
    const events = await page.locator('#diag-events li').allTextContents();
    assert.ok(events.some((t) => /Plug-in created/.test(t)), events.join(' | '));
    assert.ok(events.some((t) => /State saved/.test(t)), 'the page asked for the state after the hello');
    await page.click('#panel-close');
    await page.close();
  });

  test('a text with control bytes still reaches the page', async () => {
    const { page, received } = await editor();
    await page.evaluate(() => window.quarnHost.postMessage({ type: 'quarn.loadBank', id: 'a\tb\nc' }));
    const state = await until(async () => (await received('quarn.bankState')).find((m) => m.error?.code === 'bank-missing'), 'the bank state');
    assert.equal(state.error.requestedId, 'a\tb\nc');
    await page.close();
  });

  for (const [width, height] of [[320, 240], [640, 420], [1100, 800]]) {
    test(`the real page's layout holds at ${width} x ${height}`, async () => {
      const { page, errors } = await editor({ width, height });
      // Shown switched on, as a user meets it.
      host.stdin.write('set 0 1\n');
      await page.waitForFunction(() => document.getElementById('on').getAttribute('aria-checked') === 'true');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const problems = await page.evaluate(() => {
        const out = [];
        const w = window.innerWidth;
        const h = window.innerHeight;
        const ids = ['#on', '#health', '#knob-timing', '#knob-velocity', '#readout-timing', '#readout-velocity', '#seed', '#new-seed', '#preview-canvas'];
        const boxes = ids.map((sel) => [sel, document.querySelector(sel).getBoundingClientRect()]);
        for (const [sel, r] of boxes) {
          if (r.width < 8 || r.height < 8) out.push(`${sel} is too small`);
          if (r.left < 0 || r.top < 0 || r.right > w + 0.5 || r.bottom > h + 0.5) out.push(`${sel} is outside the window`);
        }
        for (let i = 0; i < boxes.length; i += 1) {
          for (let j = i + 1; j < boxes.length; j += 1) {
            const [a, ra] = boxes[i];
            const [b, rb] = boxes[j];
            if (ra.left < rb.right - 0.5 && rb.left < ra.right - 0.5 && ra.top < rb.bottom - 0.5 && rb.top < ra.bottom - 0.5) out.push(`${a} overlaps ${b}`);
          }
        }
        if (document.documentElement.scrollWidth > w || document.documentElement.scrollHeight > h) out.push('the page scrolls');
        return out;
      });
      assert.deepEqual(problems, []);
      await page.screenshot({ path: path.join(shots, `host-editor-${width}x${height}.png`) });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
