// The editor page: wires the controls, the preview and the panels to the plug-in
// through window.quarnHost. Nothing here waits for a reply: every answer from the
// plug-in updates what is shown whenever it arrives, and the page works (showing its
// defaults) when none comes.

import { PARAMS, paramByPath, displayText, parseSeed, randomSeed, keyValue, snap } from './params.js';
import { send, messageType, readHello, readParamChanged, readState, readBankFetch, readLifecycle, readFolderPicked } from './protocol.js';
import { previewNotes } from './groove.js';
import { Knob } from './knob.js';
import { GroovePreview } from './chart.js';
import { layoutFor, layoutClasses } from './layout.js';
import * as cc from './ccmap.js';
import { PAD_SETTINGS, removePad, removePadSetting, setPadSetting, settingText } from './pads.js';
import { describeBankState, fetchProgress, formatBytes, loadRequest, NO_PICKER_TEXT } from './banks.js';
import { checkStateDocument, stateFileName, stateFileText } from './state.js';
import { healthSummary, hostLines, identityLines, lifecycleLine, mergeHost, mergeLifecycle } from './diagnostics.js';

const $ = (id) => document.getElementById(id);
const host = window.quarnHost;

function post(message) {
  if (!host || typeof host.postMessage !== 'function') {
    return;
  }
  try {
    host.postMessage(message);
  } catch (error) {
    console.error(error);
  }
}

function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (value === true) node.setAttribute(key, '');
    else if (value !== false && value !== null && value !== undefined) node.setAttribute(key, String(value));
  }
  for (const child of [].concat(children)) {
    if (child) node.append(child);
  }
  return node;
}

function iconClose() {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('d', 'M6 6l12 12M18 6L6 18');
  svg.append(path);
  return svg;
}

// ---- what the page knows ----
const values = Object.fromEntries(PARAMS.map((p) => [p.path, p.defaultValue]));
let hostFacts = null;
let identity = null;
let plugin = null;
let presetState = null;
let health = null;
let lifecycle = [];
let bindings = [];
let pads = {};
let askedForState = false;
let exportPending = false;
let lastStateBytes = -1;

// ---- parameters ----
const gestures = {
  begin: (path) => post(send.beginEdit(path)),
  change: (path, plain) => {
    values[path] = plain;
    post(send.setParam(path, plain));
    paramShown(path);
  },
  end: (path) => post(send.endEdit(path)),
};

function oneShot(path, plain) {
  if (values[path] === plain) return;
  gestures.begin(path);
  gestures.change(path, plain);
  gestures.end(path);
}

const knobs = {
  'tavisk.timing': new Knob($('knob-timing'), $('readout-timing'), paramByPath('tavisk.timing'), gestures),
  'tavisk.velocityRand': new Knob($('knob-velocity'), $('readout-velocity'), paramByPath('tavisk.velocityRand'), gestures),
};

const onSwitch = $('on');
onSwitch.addEventListener('click', () => oneShot('tavisk.on', values['tavisk.on'] >= 0.5 ? 0 : 1));

const seedInput = $('seed');
const seedError = $('seed-error');
function commitSeed() {
  const seed = parseSeed(seedInput.value);
  if (seed === null) {
    seedInput.setAttribute('aria-invalid', 'true');
    seedError.textContent = 'A seed is a whole number from 0 to 65535.';
    return;
  }
  seedInput.removeAttribute('aria-invalid');
  seedError.textContent = '';
  oneShot('tavisk.seed', seed);
  seedInput.value = String(values['tavisk.seed']);
}
seedInput.addEventListener('change', commitSeed);
seedInput.addEventListener('keydown', (e) => {
  if (e.key === 'Enter') {
    commitSeed();
    return;
  }
  if (e.key === 'Escape') {
    seedInput.value = String(values['tavisk.seed']);
    seedInput.removeAttribute('aria-invalid');
    seedError.textContent = '';
    return;
  }
  if (['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown'].includes(e.key)) {
    e.preventDefault();
    oneShot('tavisk.seed', keyValue(paramByPath('tavisk.seed'), values['tavisk.seed'], e.key, e.shiftKey));
  }
});
seedInput.addEventListener('blur', () => {
  if (seedInput.getAttribute('aria-invalid') === 'true') {
    seedInput.value = String(values['tavisk.seed']);
    seedInput.removeAttribute('aria-invalid');
    seedError.textContent = '';
  }
});
$('new-seed').addEventListener('click', () => oneShot('tavisk.seed', randomSeed(values['tavisk.seed'])));

function paramShown(path) {
  const v = values[path];
  if (knobs[path]) {
    if (knobs[path].value !== v) knobs[path].set(v);
  } else if (path === 'tavisk.on') {
    const on = v >= 0.5;
    onSwitch.setAttribute('aria-checked', String(on));
    $('on-text').textContent = displayText(path, v);
    document.body.classList.toggle('bypassed', !on);
  } else if (path === 'tavisk.seed') {
    if (document.activeElement !== seedInput || seedInput.getAttribute('aria-invalid') !== 'true') {
      seedInput.value = displayText(path, v);
    }
  }
  redrawPreview();
}

// ---- groove preview ----
const preview = new GroovePreview($('preview-canvas'));
let layout = layoutFor(window.innerWidth, window.innerHeight);
function redrawPreview() {
  const params = { seed: values['tavisk.seed'], timing: values['tavisk.timing'], velocityRand: values['tavisk.velocityRand'] };
  const notes = previewNotes(params, hostFacts);
  const on = values['tavisk.on'] >= 0.5;
  preview.update(notes, on, !layout.previewStrip);
  const maxDelay = Math.max(...notes.map((n) => n.delayMs));
  const maxChange = Math.max(...notes.map((n) => Math.abs(n.change)));
  $('preview-canvas').setAttribute(
    'aria-label',
    on
      ? `Groove preview: the next ${notes.length} notes are delayed by up to ${maxDelay.toFixed(1)} ms and change velocity by up to ${maxChange} steps.`
      : 'Groove preview: bypassed, notes pass unchanged.',
  );
}

// ---- layout ----
function applyLayout() {
  layout = layoutFor(window.innerWidth, window.innerHeight);
  const app = $('app');
  app.className = ['app', ...layoutClasses(layout)].join(' ');
  redrawPreview();
}
window.addEventListener('resize', applyLayout);

// ---- panels ----
const panel = $('panel');
const tabs = [...document.querySelectorAll('.tab')];
let openPage = null;
function showPanel(pageId) {
  const previous = openPage;
  openPage = pageId;
  for (const page of panel.querySelectorAll('.panel-page')) page.hidden = page.id !== pageId;
  for (const tab of tabs) tab.setAttribute('aria-expanded', String(tab.dataset.page === pageId));
  panel.hidden = !pageId;
  $('body').classList.toggle('open', Boolean(pageId));
  if (pageId) $('panel-title').textContent = $(pageId).dataset.title;
  if (previous === 'page-diagnostics' && pageId !== 'page-diagnostics') post(send.unsubscribe());
  if (pageId === 'page-diagnostics' && previous !== pageId) post(send.subscribe(['lifecycle'], 10));
  if (pageId === 'page-banks' && previous !== pageId) post(send.getBankState());
  redrawPreview();
}
for (const tab of tabs) tab.addEventListener('click', () => showPanel(openPage === tab.dataset.page ? null : tab.dataset.page));
$('panel-close').addEventListener('click', () => showPanel(null));
$('health').addEventListener('click', () => showPanel(openPage === 'page-diagnostics' ? null : 'page-diagnostics'));
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && openPage && document.activeElement !== seedInput) showPanel(null);
});

// ---- CC map ----
function selectOf(options, current, label, onChange) {
  const select = el('select', { 'aria-label': label, onchange: onChange });
  for (const [value, text] of options) {
    select.append(el('option', { value, text, selected: value === current }));
  }
  return select;
}

function ccEdit(index, field, input, control) {
  const result = cc.editBinding(bindings, index, field, input);
  if (result.error) {
    $('cc-error').textContent = result.error;
    if (control) control.setAttribute('aria-invalid', 'true');
    return;
  }
  if (control) control.removeAttribute('aria-invalid');
  $('cc-error').textContent = '';
  bindings = result.bindings;
  post(send.setCcMap(cc.writeCcMap(bindings)));
  if (field === 'enabled' || field === 'cc') renderCcMap();
}

const openMore = new Set();
function renderCcMap() {
  const rows = $('cc-rows');
  const focused = document.activeElement && document.activeElement.dataset ? document.activeElement.dataset.focusKey : null;
  rows.replaceChildren();
  bindings.forEach((b, i) => {
    const name = cc.ccName(b.cc);
    const number = el('input', {
      class: 'cc-number', type: 'text', inputmode: 'numeric', value: b.cc, 'aria-label': `Controller number of binding ${i + 1}`, 'data-focus-key': `${i}.cc`,
      onchange: (e) => ccEdit(i, 'cc', e.target.value, e.target),
    });
    const channel = selectOf(
      [['0', 'Any'], ...Array.from({ length: 16 }, (_, k) => [String(k + 1), String(k + 1)])],
      String(b.channel), `Channel of binding ${i + 1}`, (e) => ccEdit(i, 'channel', e.target.value, e.target),
    );
    const target = selectOf(cc.TARGETS.map((t) => [t.path, t.name]), b.path, `Parameter of binding ${i + 1}`, (e) => ccEdit(i, 'path', e.target.value, e.target));
    const enabled = el('input', { type: 'checkbox', checked: b.enabled, 'aria-label': `Binding ${i + 1} on`, onchange: (e) => ccEdit(i, 'enabled', e.target.checked, e.target) });
    const more = el('button', {
      type: 'button', class: 'button small', text: openMore.has(i) ? '▴' : '⋯', title: 'Curve, value mode, takeover and range', 'aria-expanded': String(openMore.has(i)), 'aria-label': `More settings of binding ${i + 1}`,
      onclick: () => {
        if (openMore.has(i)) openMore.delete(i);
        else openMore.add(i);
        renderCcMap();
      },
    });
    const remove = el('button', {
      type: 'button', class: 'icon-button small', 'aria-label': `Remove binding ${i + 1}`, title: 'Remove',
      onclick: () => {
        bindings = cc.removeBinding(bindings, i);
        openMore.clear();
        post(send.setCcMap(cc.writeCcMap(bindings)));
        renderCcMap();
      },
    }, iconClose());
    rows.append(el('tr', { class: `binding${b.enabled ? '' : ' disabled'}` }, [
      el('td', {}, [number, name ? el('span', { class: 'cc-hint', text: name, title: name }) : null]),
      el('td', {}, channel),
      el('td', {}, target),
      el('td', {}, enabled),
      el('td', { class: 'actions' }, [more, remove]),
    ]));
    if (openMore.has(i)) {
      const labelled = (text, control) => el('label', {}, [text, control]);
      const range = (field) => el('input', {
        type: 'text', inputmode: 'decimal', value: b[field] === null ? '' : b[field], placeholder: field === 'min' ? 'lowest' : 'highest',
        onchange: (e) => ccEdit(i, field, e.target.value, e.target),
      });
      rows.append(el('tr', { class: 'cc-more' }, el('td', { colspan: 5 }, el('div', { class: 'more-grid' }, [
        labelled('Curve', selectOf(cc.CURVES.map((v) => [v, cc.CURVE_LABELS[v]]), b.curve, 'Curve', (e) => ccEdit(i, 'curve', e.target.value, e.target))),
        labelled('Values', selectOf(cc.VALUE_MODES.map((v) => [v, cc.VALUE_MODE_LABELS[v]]), b.valueMode, 'Value mode', (e) => ccEdit(i, 'valueMode', e.target.value, e.target))),
        labelled('Takeover', selectOf(cc.TAKEOVERS.map((v) => [v, cc.TAKEOVER_LABELS[v]]), b.takeover, 'Takeover', (e) => ccEdit(i, 'takeover', e.target.value, e.target))),
        labelled('Range from', range('min')),
        labelled('Range to', range('max')),
      ]))));
    }
  });
  $('cc-table').hidden = bindings.length === 0;
  $('cc-empty').hidden = bindings.length > 0;
  $('cc-add').disabled = bindings.length >= cc.MAX_BINDINGS;
  if (focused) {
    const again = rows.querySelector(`[data-focus-key="${focused}"]`);
    if (again) again.focus();
  }
}
$('cc-add').addEventListener('click', () => {
  const next = cc.addBinding(bindings);
  if (!next) {
    $('cc-error').textContent = `A CC map holds at most ${cc.MAX_BINDINGS} bindings.`;
    return;
  }
  bindings = next;
  post(send.setCcMap(cc.writeCcMap(bindings)));
  renderCcMap();
  const inputs = $('cc-rows').querySelectorAll('input.cc-number');
  if (inputs.length) inputs[inputs.length - 1].focus();
});
function adoptCcMap(value) {
  const incoming = cc.readCcMap(value);
  if (incoming && !cc.sameMap(incoming, bindings)) {
    bindings = incoming;
    openMore.clear();
    renderCcMap();
  }
}

// ---- state ----
function showStateFacts() {
  const facts = $('state-facts');
  facts.replaceChildren();
  const add = (k, v) => facts.append(el('dt', { text: k }), el('dd', { text: v }));
  if (lastStateBytes >= 0) add('Current state', formatBytes(lastStateBytes));
  add('CC bindings', String(bindings.length));
  add('Pads with overrides', String(Object.keys(pads).length));
}
function stateError(text) {
  $('state-error').textContent = text;
  $('state-error').hidden = !text;
}
let exportTimer = 0;
$('state-export').addEventListener('click', () => {
  stateError('');
  exportPending = true;
  $('state-status').textContent = 'Asking the plug-in for its state…';
  post(send.getState());
  clearTimeout(exportTimer);
  exportTimer = setTimeout(() => {
    if (exportPending) {
      exportPending = false;
      $('state-status').textContent = '';
      stateError('The plug-in did not send its state. Try again in a moment.');
    }
  }, 4000);
});
function saveStateFile(state) {
  const blob = new Blob([stateFileText(state)], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const a = el('a', { href: url, download: stateFileName() });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  $('state-status').textContent = `Saved ${a.download}.`;
}
$('state-import').addEventListener('click', () => $('state-file').click());
$('state-file').addEventListener('change', async (e) => {
  const file = e.target.files && e.target.files[0];
  e.target.value = '';
  if (!file) return;
  stateError('');
  let text;
  try {
    text = await file.text();
  } catch {
    stateError(`“${file.name}” could not be read.`);
    return;
  }
  const checked = checkStateDocument(text);
  if (!checked.ok) {
    $('state-status').textContent = '';
    stateError(`“${file.name}” was not loaded. ${checked.reason} Nothing was changed.`);
    return;
  }
  post(send.setState(checked.state));
  $('state-status').textContent = `Loaded “${file.name}”.`;
});

// ---- banks ----
const sourceRadios = [...document.querySelectorAll('input[name="bank-source"]')];
function bankSource() {
  return (sourceRadios.find((r) => r.checked) || sourceRadios[0]).value;
}
function showSourceFields() {
  const hosted = bankSource() === 'hosted';
  $('field-folder').hidden = hosted;
  $('field-url').hidden = !hosted;
  $('field-sha').hidden = !hosted;
}
for (const r of sourceRadios) r.addEventListener('change', showSourceFields);
function bankError(text) {
  $('bank-error').textContent = text;
  $('bank-error').hidden = !text;
}
let pickTimer = 0;
$('bank-browse').addEventListener('click', () => {
  bankError('');
  $('bank-status').textContent = '';
  post(send.pickFolder());
  clearTimeout(pickTimer);
  pickTimer = setTimeout(() => {
    $('bank-status').textContent = NO_PICKER_TEXT;
  }, 1500);
});
$('bank-load').addEventListener('click', () => {
  const r = loadRequest({ source: bankSource(), bankPath: $('bank-path').value, url: $('bank-url').value, sha256: $('bank-sha').value, instrument: $('bank-instrument').value });
  if (r.error) {
    bankError(r.error);
    return;
  }
  bankError('');
  $('bank-status').textContent = r.request.source === 'hosted' ? 'Starting the download…' : 'Loading…';
  post(send.loadBank(r.request));
});

function renderPads() {
  const list = $('pad-list');
  list.replaceChildren();
  const names = Object.keys(pads);
  if (!names.length) {
    list.append(el('p', { class: 'empty', text: 'No pad overrides. Name a pad below and set what should differ from the instrument.' }));
  } else {
    const ul = el('ul', { class: 'pad-list' });
    for (const name of names) {
      const chips = el('span', { class: 'chips' });
      for (const [key, value] of Object.entries(pads[name])) {
        chips.append(el('span', { class: 'chip' }, [settingText(key, value), el('button', {
          type: 'button', text: '×', 'aria-label': `Remove ${key} of ${name}`, onclick: () => sendPads(removePadSetting(pads, name, key)),
        })]));
      }
      ul.append(el('li', {}, [el('strong', { text: name }), chips, el('button', {
        type: 'button', class: 'button small', text: 'Clear', 'aria-label': `Clear every override of ${name}`, onclick: () => sendPads(removePad(pads, name)),
      })]));
    }
    list.append(ul);
  }
  showStateFacts();
}
function sendPads(next) {
  pads = next;
  post(send.setPadOverrides(pads));
  renderPads();
}
for (const s of PAD_SETTINGS) $('pad-setting').append(el('option', { value: s.key, text: s.label }));
$('pad-set').addEventListener('click', () => {
  const r = setPadSetting(pads, $('pad-name').value, $('pad-setting').value, $('pad-value').value);
  $('pad-error').textContent = r.error || '';
  if (!r.error) {
    $('pad-value').value = '';
    sendPads(r.pads);
  }
});

function adoptBankState(message) {
  const d = describeBankState(message);
  if (!d) return;
  $('bank-progress').hidden = true;
  pads = d.pads;
  renderPads();
  const box = $('bank-loaded');
  box.replaceChildren();
  if (d.runtime) {
    const inst = d.runtime.instrument;
    box.append(el('div', { class: 'card' }, [
      el('strong', { text: inst ? inst.name : 'Bank loaded' }),
      el('div', { class: 'dim', text: `${d.runtime.source}: ${d.runtime.locator}` }),
      d.runtime.positionings.length ? el('div', { text: `Also in this bank: ${d.runtime.positionings.map((p) => p.name).join(', ')}` }) : null,
    ]));
  }
  if (d.presets.length) {
    const ul = el('ul', { class: 'preset-list' });
    for (const p of d.presets) {
      ul.append(el('li', {}, [el('span', { text: p.name }), el('button', {
        type: 'button', class: 'button small', text: 'Apply', 'aria-label': `Apply preset ${p.name}`, onclick: () => post(send.loadBankPreset(p.id)),
      })]));
    }
    box.append(el('h3', { class: 'sub-title', text: 'Presets' }), ul);
  }
  if (d.reason === 'loadBank') {
    bankError(d.error);
    $('bank-status').textContent = d.error ? '' : 'Bank loaded.';
  } else if (d.error) {
    bankError(d.error);
  }
}

// ---- diagnostics ----
function renderHealth() {
  const s = healthSummary(health);
  for (const dot of [$('health'), $('diag-dot')]) dot.dataset.level = s.level;
  $('health').setAttribute('aria-label', `Diagnostics: ${s.text}`);
  $('diag-health').textContent = s.text + (s.dropped ? ` (${s.dropped} more not kept)` : '');
  const items = $('diag-items');
  items.replaceChildren();
  for (const item of s.items) {
    items.append(el('li', {}, [
      el('span', { class: `sev sev-${item.severity}`, text: item.severity }),
      el('span', { text: item.message || item.code }),
      el('div', { class: 'dim', text: [item.code, item.phase, item.detail].filter(Boolean).join(' · ') }),
    ]));
  }
}
function renderFacts(id, lines, empty) {
  const dl = $(id);
  dl.replaceChildren();
  if (!lines.length) dl.append(el('dt', { text: empty[0] }), el('dd', { text: empty[1] }));
  for (const [k, v] of lines) dl.append(el('dt', { text: k }), el('dd', { text: v }));
}
function renderHost() {
  renderFacts('diag-host', hostLines(hostFacts), ['Host', 'not reported yet']);
}
function renderIdentity() {
  renderFacts('diag-identity', identityLines(identity, plugin), ['Plug-in', 'not connected']);
}
function renderLifecycle() {
  const ol = $('diag-events');
  ol.replaceChildren();
  for (const e of [...lifecycle].reverse()) {
    const line = lifecycleLine(e);
    ol.append(el('li', {}, [el('span', { class: 'time', text: line.time }), el('span', {}, [line.kind, line.detail ? el('span', { class: 'detail', text: line.detail }) : null])]));
  }
}

// ---- messages from the plug-in ----
function onMessage(message) {
  const type = messageType(message);
  if (!type) return;
  switch (type) {
    case 'quarn.hello': {
      const hello = readHello(message);
      plugin = hello.plugin;
      identity = hello.identity;
      hostFacts = hello.host;
      presetState = hello.presetState;
      if (hello.runtimeHealth) health = hello.runtimeHealth;
      for (const [path, v] of Object.entries(hello.values)) {
        values[path] = snap(paramByPath(path), v);
        paramShown(path);
      }
      if (hello.ccMap) adoptCcMap(hello.ccMap);
      if (presetState && Number.isFinite(presetState.lastStateBytes)) lastStateBytes = presetState.lastStateBytes;
      $('vendor').textContent = plugin.vendor || 'Quarn Music';
      renderHealth();
      renderHost();
      renderIdentity();
      showStateFacts();
      redrawPreview();
      if (!askedForState) {
        askedForState = true;
        post(send.getState());
      }
      break;
    }
    case 'quarn.paramChanged': {
      const change = readParamChanged(message);
      if (change) {
        values[change.path] = snap(paramByPath(change.path), change.value);
        paramShown(change.path);
      }
      break;
    }
    case 'quarn.state': {
      const state = readState(message);
      if (!state) break;
      lastStateBytes = new TextEncoder().encode(JSON.stringify(state)).length;
      showStateFacts();
      if (exportPending) {
        exportPending = false;
        clearTimeout(exportTimer);
        saveStateFile(state);
      }
      break;
    }
    case 'quarn.ccMapChanged':
      adoptCcMap(message.map);
      showStateFacts();
      break;
    case 'quarn.bankState':
      adoptBankState(message);
      break;
    case 'quarn.bankFetch': {
      const f = readBankFetch(message);
      const progress = fetchProgress(f);
      const bar = $('bank-progress');
      bar.hidden = false;
      if (progress.fraction === null) bar.removeAttribute('value');
      else bar.value = progress.fraction;
      $('bank-status').textContent = progress.text;
      break;
    }
    case 'quarn.folderPicked': {
      clearTimeout(pickTimer);
      const picked = readFolderPicked(message);
      if (picked.path) {
        $('bank-path').value = picked.path;
        $('bank-status').textContent = '';
      } else if (picked.error) {
        $('bank-status').textContent = /picker/i.test(picked.error) ? NO_PICKER_TEXT : `The folder picker failed: ${picked.error}`;
      } else {
        $('bank-status').textContent = '';
      }
      break;
    }
    case 'quarn.runtimeDiagnostics':
      if (message.report && typeof message.report === 'object') {
        health = message.report;
        renderHealth();
      }
      break;
    case 'quarn.lifecycle': {
      const l = readLifecycle(message);
      if (l) {
        lifecycle = mergeLifecycle(lifecycle, l.events);
        renderLifecycle();
      }
      break;
    }
    case 'quarn.hostChanged':
      hostFacts = mergeHost(hostFacts, message.host);
      renderHost();
      redrawPreview();
      break;
    default:
      break;
  }
}

// ---- start ----
applyLayout();
for (const p of PARAMS) paramShown(p.path);
renderCcMap();
renderPads();
renderHealth();
renderHost();
renderIdentity();
showStateFacts();
showSourceFields();
if (host && typeof host.onMessage === 'function') {
  host.onMessage(onMessage);
  post(send.ready());
} else {
  $('vendor').textContent = 'not connected to the plug-in';
}
