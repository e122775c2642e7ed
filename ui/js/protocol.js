// Messages between the page and the plug-in: builders for what the page sends and
// readers that check what arrives before anything acts on it. A reader answers null
// for a message it cannot use, so a malformed one changes nothing.

import { PARAMS, paramByPath } from './params.js';

export const send = {
  ready: () => ({ type: 'quarn.ready' }),
  beginEdit: (path) => ({ type: 'quarn.beginEdit', path }),
  setParam: (path, value) => ({ type: 'quarn.setParam', path, value }),
  endEdit: (path) => ({ type: 'quarn.endEdit', path }),
  getState: () => ({ type: 'quarn.getState' }),
  setState: (state) => ({ type: 'quarn.setState', state }),
  setCcMap: (map) => ({ type: 'quarn.setCcMap', map }),
  loadBank: ({ source, bankPath = '', url = '', sha256 = '', instrument = '' }) => ({
    type: 'quarn.loadBank',
    source,
    bankPath,
    url,
    sha256,
    instrument,
  }),
  loadBankPreset: (id) => ({ type: 'quarn.loadBankPreset', id }),
  pickFolder: () => ({ type: 'quarn.pickFolder' }),
  getBankState: () => ({ type: 'quarn.getBankState' }),
  setPadOverrides: (pads) => ({ type: 'quarn.setPadOverrides', pads }),
  subscribe: (feeds, hz) => ({ type: 'quarn.diag.subscribe', feeds, hz }),
  unsubscribe: () => ({ type: 'quarn.diag.unsubscribe' }),
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The message's type when it is a plug-in message at all, else null.
export function messageType(message) {
  return isObject(message) && typeof message.type === 'string' && message.type.startsWith('quarn.')
    ? message.type
    : null;
}

// The hello: plug-in facts and the four plain values by path. Parameters the hello
// lacks or gives as non-numbers keep no value (the page keeps what it shows).
export function readHello(message) {
  if (messageType(message) !== 'quarn.hello') {
    return null;
  }
  const values = {};
  if (Array.isArray(message.params)) {
    for (const p of message.params) {
      if (isObject(p) && paramByPath(p.path) && Number.isFinite(p.value)) {
        values[p.path] = p.value;
      }
    }
  }
  return {
    plugin: isObject(message.plugin) ? message.plugin : {},
    values,
    ccMap: 'ccMap' in message ? message.ccMap : null,
    runtimeHealth: isObject(message.runtimeHealth) ? message.runtimeHealth : null,
    identity: isObject(message.identity) ? message.identity : null,
    host: isObject(message.host) ? message.host : null,
    presetState: isObject(message.presetState) ? message.presetState : null,
  };
}

export function readParamChanged(message) {
  if (messageType(message) !== 'quarn.paramChanged' || !paramByPath(message.path)) {
    return null;
  }
  return Number.isFinite(message.value) ? { path: message.path, value: message.value } : null;
}

export function readState(message) {
  return messageType(message) === 'quarn.state' && isObject(message.state) ? message.state : null;
}

export function readBankFetch(message) {
  if (messageType(message) !== 'quarn.bankFetch') {
    return null;
  }
  const received = Number(message.received);
  const total = Number(message.total);
  return {
    url: typeof message.url === 'string' ? message.url : '',
    received: Number.isFinite(received) && received > 0 ? received : 0,
    total: Number.isFinite(total) && total > 0 ? total : 0,
  };
}

export function readLifecycle(message) {
  if (messageType(message) !== 'quarn.lifecycle' || !Array.isArray(message.events)) {
    return null;
  }
  return {
    events: message.events.filter((e) => isObject(e) && Number.isFinite(e.seq)),
    dropped: Number.isFinite(message.dropped) ? message.dropped : 0,
  };
}

export function readFolderPicked(message) {
  if (messageType(message) !== 'quarn.folderPicked') {
    return null;
  }
  if (message.ok === true && typeof message.path === 'string') {
    return { path: message.path };
  }
  if (typeof message.error === 'string' && message.error) {
    return { error: message.error };
  }
  return { cancelled: true };
}

export const PARAM_PATHS = PARAMS.map((p) => p.path);
