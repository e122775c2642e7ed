// The browser rig: serves ui/ over http on 127.0.0.1, starts Debian's chromium headless
// through playwright-core, and gives the page a stand-in window.quarnHost built from the
// page-contract script, whose native message handler records what the page posts.
import { createServer } from 'node:http';
import { readFile, mkdtemp, rm, stat } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png' };

// The script every real page gets at document start: the bytes the native view injects, written
// by the build from the one constant (TAVISK_UI_CONTRACT_SCRIPT names the file).
export function contractScript() {
  const file = process.env.TAVISK_UI_CONTRACT_SCRIPT;
  if (!file) throw new Error('TAVISK_UI_CONTRACT_SCRIPT must name the contract script the build writes (contract-script.js)');
  return readFileSync(file, 'utf8');
}

// Stands in for the native handler: keeps each posted text, parsed, in order.
const RECORDER_SCRIPT =
  'window.__posted = []; window.webkit = { messageHandlers: { quarn: { postMessage: function (text) { window.__posted.push(JSON.parse(text)); } } } };';

export function startServer(root = uiRoot) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.resolve(root, `.${rel}`);
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': `${MIME[path.extname(file).toLowerCase()] || 'application/octet-stream'}; charset=utf-8` });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, base: `http://127.0.0.1:${server.address().port}/` }));
  });
}

// chromium from a setting or from PATH; null when there is none.
export function findChromium() {
  if (process.env.TAVISK_CHROMIUM) return process.env.TAVISK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  return null;
}

function loadPlaywright() {
  const modules = process.env.TAVISK_UI_NODE_MODULES;
  const require = createRequire(modules ? path.join(path.resolve(modules), 'noop.js') : import.meta.url);
  return require('playwright-core');
}

// Debian's chromium headless, with no stand-in: for pages that bring their own window.quarnHost.
export async function launchPlain() {
  return launchWith([]);
}

export async function launch() {
  return launchWith([RECORDER_SCRIPT, contractScript()]);
}

async function launchWith(initScripts) {
  const { chromium } = loadPlaywright();
  const userDataDir = await mkdtemp(path.join(tmpdir(), 'tavisk-ui-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    args,
    acceptDownloads: true,
    viewport: { width: 640, height: 420 },
  });
  for (const content of initScripts) await context.addInitScript({ content });
  return {
    context,
    async close() {
      await context.close();
      await rm(userDataDir, { recursive: true, force: true });
    },
  };
}

// A page of the editor with helpers to read what it posted and to deliver messages.
export async function openEditor(context, base, size = { width: 640, height: 420 }) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.setViewportSize(size);
  await page.goto(base);
  await page.waitForFunction(() => window.__posted.some((m) => m.type === 'quarn.ready'));
  return {
    page,
    errors,
    posted: () => page.evaluate(() => window.__posted.slice()),
    async take() {
      return page.evaluate(() => window.__posted.splice(0));
    },
    deliver: (message) => page.evaluate((m) => window.quarnHost._deliver(m), message),
  };
}

// What the controller sends first.
export function hello(values = {}) {
  const v = { 'tavisk.on': 1, 'tavisk.timing': 0.2, 'tavisk.velocityRand': 0.375, 'tavisk.seed': 4660, ...values };
  return {
    type: 'quarn.hello',
    plugin: { id: 'com.quarnmusic.tavisk', name: 'Tavisk', vendor: 'Quarn Music', version: '0.1.0' },
    params: Object.entries(v).map(([p, value]) => ({ path: p, value, normalized: p === 'tavisk.seed' ? value / 65535 : value })),
    factoryPresets: [],
    ccMap: { version: 1, bindings: [{ cc: 74, path: 'tavisk.timing', curve: 'exp' }] },
    runtimeHealth: { format: 'quarn-runtime-health/v1', schemaVersion: 1, instanceId: 'vst3', lifecycle: 'configured', status: 'healthy', counters: { diagnostics: 0, 'diagnostics.dropped': 0 }, diagnostics: [] },
    identity: {
      moduleId: 'com.quarnmusic.tavisk', name: 'Tavisk', vendor: 'Quarn Music', version: '0.1.0', hostClass: 'effect', target: 'vst3', sdkVersion: '0.0.0',
      build: { mode: 'production', configuration: 'Release' }, ui: { buildTime: '2025-01-01T00:00:00Z', sourceRevision: 'abc1234' },
      ratePolicy: { mode: 'host-native' }, state: { version: 1, maxBytes: 65536 }, ports: [{ id: 'midi-in', kind: 'midi', direction: 'input', busRole: 'main' }],
    },
    host: { hostName: 'Test Host', sampleRate: 48000, maxBlockFrames: 512, processMode: 'realtime', sampleSize: 32, latencySamples: 0, tailSamples: 'unreported', buses: [] },
    diagnostics: { feeds: [], commands: [], maxFeedHz: 0 },
    presetState: { factoryCount: 0, dirty: false, userPresetsSupported: false },
  };
}
