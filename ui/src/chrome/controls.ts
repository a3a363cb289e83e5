// The decisions behind the shared controls, free of any view: slider values and keys, the nice
// step of a range, number-field commits, drags and display, the wheel and trackpad rules of the
// canvases, pop-up placement and the drawn resize cursor.

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** (hi - lo) / 20 rounded to 1, 2, 5 or 10 times a power of ten; 1 for an empty range. */
export function niceStep(lo: number, hi: number): number {
  const raw = (hi - lo) / 20;
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  const power = 10 ** Math.floor(Math.log10(raw));
  const mantissa = raw / power;
  const m = mantissa < 1.5 ? 1 : mantissa < 3.5 ? 2 : mantissa < 7.5 ? 5 : 10;
  return m * power;
}

/** The number of decimals a step is written with (0.25 -> 2, 5 -> 0). */
export function stepDecimals(step: number): number {
  if (!Number.isFinite(step)) return 0;
  const text = String(step);
  const exp = /e-(\d+)$/.exec(text);
  if (exp) return Number(exp[1]);
  const dot = text.indexOf('.');
  return dot < 0 ? 0 : text.length - dot - 1;
}

/** The value snapped to the step (rounded half up, to the step's decimals) and kept in lo..hi. */
export function snapToStep(value: number, step: number, lo: number, hi: number): number {
  const snapped = Math.floor(value / step + 0.5) * step;
  return clamp(Number(snapped.toFixed(stepDecimals(step))), lo, hi);
}

export interface SliderRange {
  lo: number;
  hi: number;
  step?: number;
}

/** The value at a fraction (0..1) across the track: snapped to the nice step with Shift, to the
 * step when there is one, continuous otherwise. */
export function sliderValueAt(fraction: number, range: SliderRange, shift: boolean): number {
  const { lo, hi, step } = range;
  const raw = lo + clamp(fraction, 0, 1) * (hi - lo);
  if (shift) return snapToStep(raw, niceStep(lo, hi), lo, hi);
  if (step !== undefined && step > 0) return snapToStep(raw, step, lo, hi);
  return raw;
}

/** The value a key press gives, or null for a key the slider does not take. */
export function sliderKeyValue(key: string, value: number, range: SliderRange, shift: boolean): number | null {
  const { lo, hi, step } = range;
  const unit = shift ? niceStep(lo, hi) : step !== undefined && step > 0 ? step : (hi - lo) / 100;
  const round = (v: number) => (step !== undefined && step > 0 && !shift ? Number(v.toFixed(stepDecimals(step))) : v);
  switch (key) {
    case 'Home':
      return lo;
    case 'End':
      return hi;
    case 'ArrowRight':
    case 'ArrowUp':
      return clamp(round(value + unit), lo, hi);
    case 'ArrowLeft':
    case 'ArrowDown':
      return clamp(round(value - unit), lo, hi);
    default:
      return null;
  }
}

// ---- Number field ----

export type FieldCommit = { value: number } | { empty: true } | null;

/** What a typed text commits to: thousands commas, U+2212 minus signs and a trailing unit ("°",
 * "%") read as the display writes them, divided by the display scale and held to lo..hi; the empty text (or the placeholder) asks for the empty handler; anything unreadable
 * commits nothing. */
export function fieldCommit(text: string, options: { lo: number; hi: number; scale?: number; placeholder?: string }): FieldCommit {
  const t = text.trim();
  if (t === '' || (options.placeholder !== undefined && t === options.placeholder)) return { empty: true };
  const n = Number(t.replace(/,/g, '').replace(/\u2212/g, '-').replace(/[°%]$/, ''));
  if (!Number.isFinite(n)) return null;
  return { value: clamp(n / (options.scale ?? 1), options.lo, options.hi) };
}

/** Pixels a press must move before it counts as a drag of a number field. */
export const FIELD_DRAG_DEAD_ZONE = 3;

/** The value of a number-field drag: the start plus movement × step / 10, rounded to the step;
 * null inside the dead zone. */
export function fieldDragValue(start: number, dx: number, step: number, lo: number, hi: number): number | null {
  if (Math.abs(dx) < FIELD_DRAG_DEAD_ZONE) return null;
  return snapToStep(start + (dx * step) / 10, step, lo, hi);
}

const MINUS = '\u2212';
const signed = (v: number, decimals: number) => {
  const text = Math.abs(v).toFixed(decimals);
  return Number(text) === 0 ? `+${text}` : v < 0 ? `${MINUS}${text}` : `+${text}`;
};

const WHOLE_UNSIGNED: ReadonlySet<string> = new Set([
  'sharpening', 'noise', 'grain_amount', 'grain_size', 'strength', 'opacity', 'grade_strength', 'sample', 'shadows_gain',
  'midtones_gain', 'highlights_gain', 'red_gain', 'green_gain', 'blue_gain', 'spot_count', 'spot_strength',
]);
const TWO_DECIMALS: ReadonlySet<string> = new Set(['black', 'white', 'gamma']);

/** How a parameter's value is written when the field has no formatter of its own. */
export function defaultDisplay(param: string, value: number, range?: readonly [number, number]): string {
  if (param === 'exposure') return signed(value, 2);
  if (param === 'temperature') return String(Math.round(value));
  if (TWO_DECIMALS.has(param) || param.startsWith('crop_')) return value.toFixed(2);
  if (param === 'spot_threshold' || param === 'spot_min_size') return value.toFixed(1);
  if (param === 'angle') return `${signed(value, 1)}°`;
  if (WHOLE_UNSIGNED.has(param)) return String(Math.round(value));
  if (range && range[1] - range[0] <= 2) return value.toFixed(2);
  return signed(Math.round(value), 0);
}

// ---- Canvas navigation ----

export interface WheelLike {
  deltaX: number;
  deltaY: number;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export interface WheelOptions {
  mac: boolean;
  zoomRate?: number;
  rotationStep?: number;
  invertZoom?: boolean;
  /** The Windows key is held (a rotate modifier off the Mac). */
  superKey?: boolean;
}

export type WheelAction = { kind: 'zoom'; factor: number } | { kind: 'pan'; dx: number; dy: number } | { kind: 'rotate'; degrees: number } | null;

export const DEFAULT_ZOOM_RATE = 0.0015;
export const DEFAULT_ROTATION_STEP = 2;

/** What one wheel event asks of a canvas. */
export function wheelAction(e: WheelLike, o: WheelOptions): WheelAction {
  const delta = e.deltaY !== 0 ? e.deltaY : e.deltaX;
  if (delta === 0) return null;
  const rotate = e.altKey || (!o.mac && o.superKey === true);
  const zoomMod = o.mac ? e.metaKey : e.ctrlKey;
  const step = o.rotationStep ?? DEFAULT_ROTATION_STEP;
  if (rotate && e.shiftKey) return { kind: 'rotate', degrees: Math.sign(delta) * step };
  if (rotate && zoomMod) return { kind: 'rotate', degrees: -Math.sign(delta) * step };
  if ((e.shiftKey || zoomMod) && e.deltaX !== 0 && e.deltaY !== 0) return { kind: 'pan', dx: -e.deltaX, dy: -e.deltaY };
  if (e.shiftKey) return { kind: 'pan', dx: -delta, dy: 0 };
  if (zoomMod) return { kind: 'pan', dx: 0, dy: -delta };
  const rate = (o.zoomRate ?? DEFAULT_ZOOM_RATE) * (rotate ? 0.5 : 1);
  return { kind: 'zoom', factor: Math.exp((o.invertZoom ? 1 : -1) * delta * rate) };
}

/** Wheel actions queued within one frame, merged: pans add up, rotations add up, zoom factors
 * multiply. */
export function mergeWheel(queue: readonly WheelAction[]): { zoom: number; dx: number; dy: number; rotate: number } {
  const out = { zoom: 1, dx: 0, dy: 0, rotate: 0 };
  for (const a of queue) {
    if (!a) continue;
    if (a.kind === 'zoom') out.zoom *= a.factor;
    else if (a.kind === 'pan') {
      out.dx += a.dx;
      out.dy += a.dy;
    } else out.rotate += a.degrees;
  }
  return out;
}

// ---- Placement and cursors ----

export const POPUP_MARGIN = 6;

/** A fixed pop-up at a point, kept 6 pixels inside the window: left of the point (or against the
 * edge) when it would pass the right edge, above it likewise at the bottom. */
export function placeAtPoint(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  let left = x;
  let top = y;
  if (left + w > winW - POPUP_MARGIN) left = Math.max(POPUP_MARGIN, x - w >= POPUP_MARGIN ? x - w : winW - POPUP_MARGIN - w);
  if (top + h > winH - POPUP_MARGIN) top = Math.max(POPUP_MARGIN, y - h >= POPUP_MARGIN ? y - h : winH - POPUP_MARGIN - h);
  return { left, top };
}

/** The resize cursor for an edge at an angle in degrees. */
export function resizeCursor(angle: number): string {
  const a = ((angle % 180) + 180) % 180;
  if (a < 22.5 || a >= 157.5) return 'ew-resize';
  if (a < 67.5) return 'nwse-resize';
  if (a < 112.5) return 'ns-resize';
  return 'nesw-resize';
}
