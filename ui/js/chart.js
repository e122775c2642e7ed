// Draws the groove preview: one bar per note, its delay above the zero line and its
// velocity change below, both scaled to the knobs' largest amounts so turning a knob
// visibly stretches the bars. One canvas, redrawn at most once per frame.

import { MAX_TIMING_MS, MAX_VELOCITY_STEPS } from './params.js';

function colors() {
  const s = getComputedStyle(document.documentElement);
  const get = (name) => s.getPropertyValue(name).trim();
  return { delay: get('--accent'), velocity: get('--accent-2'), grid: get('--line'), text: get('--text-dim'), off: get('--track') };
}

export class GroovePreview {
  constructor(canvas) {
    this.canvas = canvas;
    this.notes = [];
    this.on = true;
    this.labels = true;
    this.pending = false;
    this.palette = colors();
    new ResizeObserver(() => this.request()).observe(canvas.parentElement);
    matchMedia('(prefers-color-scheme: light)').addEventListener('change', () => {
      this.palette = colors();
      this.request();
    });
  }

  update(notes, on, labels) {
    this.notes = notes;
    this.on = on;
    this.labels = labels;
    this.request();
  }

  request() {
    if (!this.pending) {
      this.pending = true;
      requestAnimationFrame(() => {
        this.pending = false;
        this.draw();
      });
    }
  }

  draw() {
    const c = this.canvas;
    const box = c.parentElement.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(box.width));
    const h = Math.max(1, Math.round(box.height));
    if (c.width !== w * dpr || c.height !== h * dpr) {
      c.width = w * dpr;
      c.height = h * dpr;
    }
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const p = this.palette;
    const labels = this.labels && h >= 70 && w >= 160;
    const left = labels ? 44 : 2;
    const plotW = w - left - 2;
    const split = Math.round(h * 0.58);
    const topH = split - (labels ? 8 : 2);
    // A gap between the two halves keeps their labels apart.
    const gap = labels ? 12 : 3;
    const bottomMid = split + gap + (h - split - gap) / 2;
    const bottomHalf = (h - split - gap) / 2 - 2;

    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'middle';
    g.fillStyle = p.text;
    g.strokeStyle = p.grid;
    g.lineWidth = 1;
    g.beginPath();
    g.moveTo(left, split + 0.5);
    g.lineTo(w, split + 0.5);
    g.moveTo(left, Math.round(bottomMid) + 0.5);
    g.lineTo(w, Math.round(bottomMid) + 0.5);
    g.stroke();
    // Guides at half the largest amounts: 25 ms and 16 steps either way.
    g.setLineDash([2, 4]);
    g.beginPath();
    g.moveTo(left, Math.round(split - topH / 2) + 0.5);
    g.lineTo(w, Math.round(split - topH / 2) + 0.5);
    g.moveTo(left, Math.round(bottomMid - bottomHalf / 2) + 0.5);
    g.lineTo(w, Math.round(bottomMid - bottomHalf / 2) + 0.5);
    g.moveTo(left, Math.round(bottomMid + bottomHalf / 2) + 0.5);
    g.lineTo(w, Math.round(bottomMid + bottomHalf / 2) + 0.5);
    g.stroke();
    g.setLineDash([]);
    if (labels) {
      g.textAlign = 'right';
      g.fillText(`${MAX_TIMING_MS} ms`, left - 5, split - topH + 5);
      g.fillText('0', left - 5, split - 5);
      g.fillText(`${MAX_TIMING_MS / 2}`, left - 5, Math.round(split - topH / 2));
      g.fillText(`+${MAX_VELOCITY_STEPS}`, left - 5, bottomMid - bottomHalf + 4);
      g.fillText(`−${MAX_VELOCITY_STEPS}`, left - 5, bottomMid + bottomHalf - 4);
    }

    const n = this.notes.length || 1;
    const slot = plotW / n;
    const bar = Math.max(1, Math.min(14, slot * 0.62));
    for (let i = 0; i < this.notes.length; i += 1) {
      const note = this.notes[i];
      const x = left + i * slot + (slot - bar) / 2;
      const dh = (Math.min(note.delayMs, MAX_TIMING_MS) / MAX_TIMING_MS) * topH;
      g.fillStyle = this.on ? p.delay : p.off;
      if (dh > 0) {
        g.fillRect(x, split - dh, bar, dh);
      } else {
        g.fillRect(x, split - 1, bar, 1);
      }
      const vh = (Math.max(-MAX_VELOCITY_STEPS, Math.min(MAX_VELOCITY_STEPS, note.change)) / MAX_VELOCITY_STEPS) * bottomHalf;
      g.fillStyle = this.on ? p.velocity : p.off;
      if (vh > 0) {
        g.fillRect(x, bottomMid - vh, bar, vh);
      } else if (vh < 0) {
        g.fillRect(x, bottomMid, bar, -vh);
      } else {
        g.fillRect(x, bottomMid - 0.5, bar, 1);
      }
    }
  }
}
