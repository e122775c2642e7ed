// A rotary control: drag up and down (Shift for fine steps), wheel, arrows, Page
// Up/Down, Home/End, double-click for the default. Every gesture is reported as
// begin, changes, end, so the host records one automation move per gesture.

import { displayText, dragValue, keyValue, normalize, wheelValue } from './params.js';

const SWEEP = 270;
const RADIUS = 40;
// Pixels a press must travel before it counts as a drag (a click moves nothing).
const DRAG_THRESHOLD = 3;
// A wheel gesture ends after this long without wheel events.
const WHEEL_IDLE_MS = 350;

function point(degrees) {
  const rad = (degrees * Math.PI) / 180;
  return [50 + RADIUS * Math.sin(rad), 50 - RADIUS * Math.cos(rad)];
}

function arc(from, to) {
  if (to - from < 0.5) {
    return '';
  }
  const [x0, y0] = point(from);
  const [x1, y1] = point(to);
  return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${RADIUS} ${RADIUS} 0 ${to - from > 180 ? 1 : 0} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

export class Knob {
  // gestures: { begin(path), change(path, plain), end(path) }
  constructor(element, readout, param, gestures) {
    this.el = element;
    this.readout = readout;
    this.param = param;
    this.gestures = gestures;
    this.value = param.defaultValue;
    this.drag = null;
    this.wheelTimer = 0;
    this.arc = element.querySelector('.knob-arc');
    this.pointer = element.querySelector('.knob-pointer');
    element.querySelector('.knob-track').setAttribute('d', arc(-SWEEP / 2, SWEEP / 2));
    element.setAttribute('aria-valuemin', String(param.min));
    element.setAttribute('aria-valuemax', String(param.max));

    element.addEventListener('pointerdown', (e) => this.onPointerDown(e));
    element.addEventListener('pointermove', (e) => this.onPointerMove(e));
    element.addEventListener('pointerup', (e) => this.onPointerUp(e));
    element.addEventListener('pointercancel', (e) => this.onPointerUp(e));
    element.addEventListener('lostpointercapture', (e) => this.onPointerUp(e));
    element.addEventListener('wheel', (e) => this.onWheel(e), { passive: false });
    element.addEventListener('keydown', (e) => this.onKey(e));
    element.addEventListener('dblclick', (e) => {
      e.preventDefault();
      this.oneShot(this.param.defaultValue);
    });
    this.show(this.value);
  }

  // A value from the plug-in or the host: shown at once, whatever the user is doing.
  set(plain) {
    this.value = plain;
    if (this.drag) {
      // The drag continues from here rather than jumping back on the next move.
      this.drag.startValue = plain;
      this.drag.startY = this.drag.lastY;
    }
    this.show(plain);
  }

  show(plain) {
    const n = normalize(this.param, plain);
    const angle = -SWEEP / 2 + n * SWEEP;
    this.arc.setAttribute('d', arc(-SWEEP / 2, angle));
    const [x, y] = point(angle);
    const inner = (RADIUS - 17) / RADIUS;
    this.pointer.setAttribute('x2', (50 + (x - 50) * inner).toFixed(2));
    this.pointer.setAttribute('y2', (50 + (y - 50) * inner).toFixed(2));
    const text = displayText(this.param.path, plain);
    this.el.setAttribute('aria-valuenow', String(plain));
    this.el.setAttribute('aria-valuetext', text);
    if (this.readout.textContent !== text) {
      this.readout.textContent = text;
    }
  }

  apply(plain) {
    if (plain === this.value) {
      return;
    }
    this.value = plain;
    this.show(plain);
    this.gestures.change(this.param.path, plain);
  }

  oneShot(plain) {
    if (plain === this.value) {
      return;
    }
    this.gestures.begin(this.param.path);
    this.apply(plain);
    this.gestures.end(this.param.path);
  }

  onPointerDown(e) {
    if (e.button !== 0) {
      return;
    }
    this.el.focus();
    this.el.setPointerCapture(e.pointerId);
    this.drag = { id: e.pointerId, startY: e.clientY, lastY: e.clientY, startValue: this.value, shift: e.shiftKey, active: false };
  }

  onPointerMove(e) {
    const d = this.drag;
    if (!d || e.pointerId !== d.id) {
      return;
    }
    d.lastY = e.clientY;
    if (e.shiftKey !== d.shift) {
      // Switching fine mode mid-drag re-bases, so the value does not jump.
      d.shift = e.shiftKey;
      d.startY = e.clientY;
      d.startValue = this.value;
    }
    if (!d.active) {
      if (Math.abs(e.clientY - d.startY) < DRAG_THRESHOLD) {
        return;
      }
      d.active = true;
      this.el.classList.add('dragging');
      this.gestures.begin(this.param.path);
    }
    this.apply(dragValue(this.param, d.startValue, e.clientY - d.startY, d.shift));
  }

  onPointerUp(e) {
    const d = this.drag;
    if (!d || e.pointerId !== d.id) {
      return;
    }
    this.drag = null;
    if (d.active) {
      this.el.classList.remove('dragging');
      this.gestures.end(this.param.path);
    }
  }

  onWheel(e) {
    e.preventDefault();
    if (!this.wheelTimer) {
      this.gestures.begin(this.param.path);
    } else {
      clearTimeout(this.wheelTimer);
    }
    this.apply(wheelValue(this.param, this.value, e.deltaY, e.shiftKey));
    this.wheelTimer = setTimeout(() => {
      this.wheelTimer = 0;
      this.gestures.end(this.param.path);
    }, WHEEL_IDLE_MS);
  }

  onKey(e) {
    const next = keyValue(this.param, this.value, e.key, e.shiftKey);
    if (next === null) {
      return;
    }
    e.preventDefault();
    this.oneShot(next);
  }
}
