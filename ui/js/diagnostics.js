// The diagnostics panel's texts: the health report, lifecycle events, host facts and
// identity, each read defensively (a missing member shows as nothing, never as an error).

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The health dot: "ok", "warn", "error", or "unknown" before any report.
export function healthLevel(report) {
  if (!isObject(report)) return 'unknown';
  if (report.status === 'failed' || report.lifecycle === 'failed') return 'error';
  if (report.status === 'degraded') return 'warn';
  if (report.status === 'healthy') return 'ok';
  return 'unknown';
}

const LEVEL_WORDS = {
  ok: 'All well',
  warn: 'Running, with warnings',
  error: 'Stopped: the plug-in reported an error',
  unknown: 'No health report yet',
};

export function healthSummary(report) {
  const level = healthLevel(report);
  const items = isObject(report) && Array.isArray(report.diagnostics) ? report.diagnostics.filter(isObject) : [];
  const dropped = isObject(report) && isObject(report.counters) ? Number(report.counters['diagnostics.dropped']) || 0 : 0;
  return {
    level,
    text: LEVEL_WORDS[level],
    items: items.map((d) => ({
      severity: ['info', 'warning', 'error', 'fatal'].includes(d.severity) ? d.severity : 'error',
      code: String(d.code || ''),
      phase: String(d.phase || ''),
      message: String(d.message || ''),
      detail: isObject(d.context) && typeof d.context.detail === 'string' ? d.context.detail : '',
    })),
    dropped,
  };
}

// Lifecycle kinds in words.
const KIND_WORDS = {
  created: 'Plug-in created',
  configured: 'Processing configured',
  activated: 'Activated',
  deactivated: 'Deactivated',
  reset: 'Reset',
  destroyed: 'Plug-in removed',
  editorOpened: 'Editor opened',
  editorClosed: 'Editor closed',
  editorError: 'Editor problem',
  stateSaved: 'State saved',
  stateRestored: 'State restored',
  presetLoaded: 'Preset loaded',
  presetSaved: 'Preset saved',
  latencyChanged: 'Latency changed',
  tailChanged: 'Tail changed',
  tempoChanged: 'Tempo changed',
  timeSignatureChanged: 'Time signature changed',
  sampleRateChanged: 'Sample rate changed',
  blockSizeChanged: 'Block size changed',
  busLayoutChanged: 'Bus layout changed',
  processModeChanged: 'Process mode changed',
  bypassChanged: 'Bypass changed',
  ccMapChanged: 'CC map changed',
  stimulus: 'Test stimulus',
  runtimeDiagnostic: 'Health report',
};

export function formatTime(ms) {
  if (!Number.isFinite(ms)) return '';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)} s`;
  const m = Math.floor(ms / 60000);
  return `${m} min ${Math.floor((ms % 60000) / 1000)} s`;
}

export function lifecycleLine(event) {
  const detail = isObject(event.detail)
    ? Object.entries(event.detail)
        .map(([k, v]) => `${k} ${v === null ? '–' : String(v)}`)
        .join(', ')
    : '';
  return {
    seq: event.seq,
    time: formatTime(Number(event.timeMs)),
    kind: KIND_WORDS[event.kind] || String(event.kind || ''),
    detail,
  };
}

// Adds newly arrived events to a list kept in sequence order without duplicates (a
// replay on subscribe repeats events already shown); keeps the newest limit events.
export function mergeLifecycle(list, events, limit = 200) {
  const bySeq = new Map(list.map((e) => [e.seq, e]));
  for (const e of events) bySeq.set(e.seq, e);
  return [...bySeq.values()].sort((a, b) => a.seq - b.seq).slice(-limit);
}

// A "quarn.hostChanged" delta applied to the host facts shown.
export function mergeHost(host, delta) {
  return { ...(isObject(host) ? host : {}), ...(isObject(delta) ? delta : {}) };
}

export function formatRate(hz) {
  if (!Number.isFinite(hz) || hz <= 0) return 'unknown';
  return `${(hz / 1000).toFixed(hz % 1000 === 0 ? 0 : 1)} kHz`;
}

export function hostLines(host) {
  if (!isObject(host)) return [];
  const lines = [];
  if (host.hostName) lines.push(['Host', String(host.hostName) + (host.hostVersion ? ` ${host.hostVersion}` : '')]);
  lines.push(['Sample rate', formatRate(Number(host.sampleRate))]);
  if (Number(host.internalSampleRate) > 0) lines.push(['Kernel rate', formatRate(Number(host.internalSampleRate))]);
  const block = Number(host.maxBlockFrames);
  lines.push(['Block size', block > 0 ? `${block} frames` + (Number(host.lastBlockFrames) >= 0 ? ` (last ${host.lastBlockFrames})` : '') : 'unknown']);
  if (typeof host.processMode === 'string') lines.push(['Mode', host.processMode]);
  if (Number.isFinite(host.latencySamples)) lines.push(['Latency', `${host.latencySamples} samples`]);
  if (host.tailSamples !== undefined) lines.push(['Tail', typeof host.tailSamples === 'number' ? `${host.tailSamples} samples` : String(host.tailSamples)]);
  if (typeof host.bypassed === 'boolean') lines.push(['Bypassed', host.bypassed ? 'yes' : 'no']);
  return lines;
}

export function identityLines(identity, plugin) {
  const lines = [];
  const id = isObject(identity) ? identity : {};
  const p = isObject(plugin) ? plugin : {};
  const name = id.name || p.name;
  if (name) lines.push(['Plug-in', `${name} ${id.version || p.version || ''}`.trim()]);
  if (id.vendor || p.vendor) lines.push(['Maker', String(id.vendor || p.vendor)]);
  if (id.moduleId || p.id) lines.push(['Module', String(id.moduleId || p.id)]);
  if (id.target) lines.push(['Format', String(id.target).toUpperCase()]);
  if (isObject(id.build)) lines.push(['Build', [id.build.mode, id.build.configuration].filter(Boolean).join(', ')]);
  if (isObject(id.ui)) {
    if (id.ui.buildTime) lines.push(['Editor built', String(id.ui.buildTime)]);
    if (id.ui.sourceRevision) lines.push(['Editor revision', String(id.ui.sourceRevision)]);
    if (id.ui.sha256) lines.push(['Editor files', `${String(id.ui.sha256).slice(0, 16)}…`]);
  }
  return lines;
}
