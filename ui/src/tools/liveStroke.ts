// What a stroke shows while it is drawn, before the render comes: its live fill (a flat colour,
// a blurred copy of the frame, or the frame offset by the clone offset, tone-matched for heal),
// the mask brush's wash, and the clone source marker's colour. Pixel work here is plain arrays so
// the page's drawing can call it on canvas data.
import type { AppState } from '../store';
import { DOCUMENT_SELECTION } from '../store/finish/contentActions';
import { MASK_OVERLAY_COLORS } from '../store/sanitizePrefs';
import { selectionAnts } from '../selectionfield/outline';
import { readsPicture } from './SelectionAnts';
import { cloneOffsetOf, type Point } from '../sectionface/brush';

/** What a stroke is filled with while it is drawn. */
export type LiveFill =
  | { kind: 'flat'; color: string; alpha: number }
  /** The frame blurred by `radius` (a fraction of the picture's shorter side). */
  | { kind: 'blur'; radius: number; alpha: number }
  /** The frame moved so that a point shows what lies (dx, dy) away from it. */
  | { kind: 'clone'; dx: number; dy: number; toneMatch: boolean; alpha: number };

/** A wash host paints its tint at its strength; erase strokes cut the wash away and blending
 * strokes smooth it. */
export interface Wash {
  tint: string;
  strength: number;
}

/** Tinted dabs of strokes drawn without a live fill. */
export const PAINT_TINT = 'rgba(0, 220, 255, 0.45)';
export const ERASE_TINT = 'rgba(255, 60, 60, 0.45)';
/** The part of the flow a dodge or burn stroke shows with, as only a hint of the lightening. */
const DODGE_SHOWN = 0.35;

export const NO_FRAME_TEXT = 'Brush preview: no decoded frame to draw from, so the stroke shows as a plain dab.';
export const frameFailedText = (url: string): string => `Brush preview: the frame would not load, so the stroke shows as a tint. (${url.slice(0, 48)}…)`;

/** The live fill of a retouch tool's stroke starting at `first` (Alt held or not); null when the
 * stroke shows as a tinted dab (erasing, or a clone with no source to read from). */
export function retouchFill(s: AppState, tool: string, alt: boolean, first: Point): LiveFill | null {
  const flow = Math.min(1, Math.max(0, s.brushFlow));
  switch (tool) {
    case 'paint':
      return alt ? null : { kind: 'flat', color: s.paintColor, alpha: flow };
    case 'dodge':
    case 'burn':
      return { kind: 'flat', color: (tool === 'dodge') !== alt ? '#ffffff' : '#000000', alpha: (DODGE_SHOWN * s.dodgeStrength) / 100 };
    case 'blur':
      return { kind: 'blur', radius: s.brushRadius * s.brushBlurStrength, alpha: flow };
    case 'blend':
      return { kind: 'blur', radius: s.brushRadius / 2, alpha: flow };
    case 'clone':
    case 'heal': {
      const d = cloneOffsetOf(s, first);
      return d ? { kind: 'clone', dx: d[0], dy: d[1], toneMatch: tool === 'heal', alpha: flow } : null;
    }
    default:
      return null;
  }
}

/** The mask brush's wash: the mask overlay colour (dark when the mask is inverted) at the overlay
 * strength. */
export function maskWash(s: AppState, inverted: boolean): Wash {
  const [r, g, b] = inverted ? [0, 0, 0] : (MASK_OVERLAY_COLORS[s.prefs.maskOverlayColor] ?? MASK_OVERLAY_COLORS.red);
  const strength = Number.isFinite(s.brushOverlayStrength) ? Math.min(1, Math.max(0, s.brushOverlayStrength)) : 0.5;
  return { tint: `rgb(${r}, ${g}, ${b})`, strength };
}

/** Whether a fill reads the frame's pixels. */
export const readsFrame = (fill: LiveFill | null): boolean => fill !== null && fill.kind !== 'flat';

// ---- Pixel work on RGBA byte arrays ----

/** One box pass of radius r along rows (step 1) or columns, per channel, edges clamped. */
function boxPass(src: Uint8ClampedArray, dst: Uint8ClampedArray, w: number, h: number, r: number, across: boolean): void {
  const [lines, len] = across ? [h, w] : [w, h];
  const stride = across ? 4 : 4 * w;
  const span = 2 * r + 1;
  for (let line = 0; line < lines; line += 1) {
    const base = across ? 4 * w * line : 4 * line;
    for (let c = 0; c < 4; c += 1) {
      const at = (i: number) => src[base + Math.min(len - 1, Math.max(0, i)) * stride + c];
      let sum = 0;
      for (let i = -r; i <= r; i += 1) sum += at(i);
      for (let i = 0; i < len; i += 1) {
        dst[base + i * stride + c] = Math.round(sum / span);
        sum += at(i + r + 1) - at(i - r);
      }
    }
  }
}

/** Blurs RGBA pixels in place with a box of radius r (whole pixels), `passes` times each way. */
export function boxBlur(data: Uint8ClampedArray, w: number, h: number, radius: number, passes = 3): void {
  const r = Math.round(radius);
  if (!(r >= 1) || w < 1 || h < 1 || data.length < 4 * w * h) return;
  const tmp = new Uint8ClampedArray(4 * w * h);
  for (let p = 0; p < passes; p += 1) {
    boxPass(data, tmp, w, h, r, true);
    boxPass(tmp, data, w, h, r, false);
  }
}

/** The mean colour of `dst` less that of `src`, each pixel weighted by the alpha byte of `mask`;
 * no shift when the mask covers nothing. */
export function toneShift(src: ArrayLike<number>, dst: ArrayLike<number>, mask: ArrayLike<number>): [number, number, number] {
  const sum = [0, 0, 0];
  let weight = 0;
  const n = Math.min(src.length, dst.length, mask.length);
  for (let i = 0; i + 3 < n; i += 4) {
    const a = mask[i + 3] / 255;
    if (a <= 0) continue;
    weight += a;
    for (let c = 0; c < 3; c += 1) sum[c] += a * (dst[i + c] - src[i + c]);
  }
  return weight > 0 ? [sum[0] / weight, sum[1] / weight, sum[2] / weight] : [0, 0, 0];
}

/** Adds a colour shift to RGBA pixels in place. */
export function shiftColours(data: Uint8ClampedArray, shift: readonly [number, number, number]): void {
  if (shift[0] === 0 && shift[1] === 0 && shift[2] === 0) return;
  for (let i = 0; i + 3 < data.length; i += 4) for (let c = 0; c < 3; c += 1) data[i + c] = data[i + c] + shift[c];
}

/** The mean colour of RGBA pixels (black for none). */
export function meanColour(data: ArrayLike<number>): [number, number, number] {
  const m = [0, 0, 0];
  const n = Math.floor(data.length / 4);
  for (let i = 0; i < 4 * n; i += 4) for (let c = 0; c < 3; c += 1) m[c] += data[i + c];
  return n > 0 ? [m[0] / n, m[1] / n, m[2] / n] : [0, 0, 0];
}

/** The marker colour that stands out against a local mean colour: black on light, white on dark. */
export function markerColour(mean: readonly [number, number, number]): string {
  const luma = 0.2126 * mean[0] + 0.7152 * mean[1] + 0.0722 * mean[2];
  return luma > 140 ? '#000000' : '#ffffff';
}

/** The working scale of a blurred copy of a w x h frame: at most 1,024 pixels on its longer side. */
export const blurScale = (w: number, h: number): number => Math.min(1, 1024 / Math.max(1, w, h));

/** The pixel box (in a w x h picture) that dabs of radius rpx around the centres cover, clamped
 * to the picture; null when it is empty. */
export function dabBox(centres: readonly Point[], rpx: number, w: number, h: number): [number, number, number, number] | null {
  if (centres.length === 0) return null;
  let [x0, y0, x1, y1] = [Infinity, Infinity, -Infinity, -Infinity];
  for (const [x, y] of centres) {
    x0 = Math.min(x0, x - rpx);
    y0 = Math.min(y0, y - rpx);
    x1 = Math.max(x1, x + rpx);
    y1 = Math.max(y1, y + rpx);
  }
  const l = Math.max(0, Math.floor(x0));
  const t = Math.max(0, Math.floor(y0));
  const r = Math.min(Math.ceil(w), Math.ceil(x1));
  const b = Math.min(Math.ceil(h), Math.ceil(y1));
  return r > l && b > t ? [l, t, r - l, b - t] : null;
}

/** The polygons a retouch stroke's display keeps inside: the loops of the document selection
 * when it is drawn from geometry alone (the strokes themselves carry the selection as their clip);
 * null when there is none or it reads the picture's colours. */
export function strokeClip(s: AppState, frameAspect: number): Point[][] | null {
  const sel = s.nodes.find((n) => n.id === DOCUMENT_SELECTION);
  if (!sel || sel.enabled === false || readsPicture(sel.regions)) return null;
  const loops = selectionAnts(sel, null, frameAspect)?.shown ?? [];
  return loops.length > 0 ? loops : null;
}
