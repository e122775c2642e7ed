// Which arrangement the page takes at a given window size. The style sheet draws each
// arrangement; this decides between them, so every size from 320 x 240 up has exactly
// one answer.

export const MIN_WIDTH = 320;
export const MIN_HEIGHT = 240;

export function layoutFor(width, height) {
  return {
    // Knobs and preview side by side from 560 px; stacked below.
    columns: width >= 560 ? 2 : 1,
    // Smaller knobs when the window is narrow or short.
    compact: width < 480 || height < 360,
    // A very short window tightens every gap to keep the knobs and the preview visible.
    tight: height < 300,
    // A short window keeps the preview to a thin strip of bars, without labels.
    previewStrip: height < 360 && width < 560,
    // A wide window opens panels beside the controls instead of over them.
    panelBeside: width >= 900,
  };
}

export function layoutClasses(layout) {
  return [
    layout.columns === 2 ? 'two-columns' : 'one-column',
    layout.compact ? 'compact' : '',
    layout.tight ? 'tight' : '',
    layout.previewStrip ? 'preview-strip' : '',
    layout.panelBeside ? 'panel-beside' : 'panel-over',
  ].filter(Boolean);
}
