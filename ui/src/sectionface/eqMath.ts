// The point-curve editor's arithmetic (the tone equaliser's own axes by default, any other axes
// scaled to them): the histogram of the frame's exposures in stops around middle grey, a point
// dragged between its neighbours, a point added on the curve, tangent handles.
import { srgbToLinear } from '../graph/colorMath';
import { TONE_EQ_DOMAIN, TONE_EQ_RANGE, type CurvePoint } from '../graph/curves';

export const EQ_HIST_EDGE = 128;
export const EQ_BINS_PER_STOP = 4;
/** How close a dragged point comes to its neighbours, in stops. */
export const EQ_NEIGHBOUR_GAP = 0.05;
/** A double-click this close (stops) to a point adds nothing. */
export const EQ_ADD_CLEARANCE = 0.15;
const SNAP = 0.25;

/** The axes a curve editor works on: x across (periodic for hue), y up, the Shift snaps of each,
 * and how many x units stand for one of the equaliser's stops (the gaps, clearances and handle
 * reaches are the equaliser's, scaled by it). */
export interface EqAxes {
  x: readonly [number, number];
  y: readonly [number, number];
  snapX: number;
  snapY: number;
  unit: number;
  periodic?: boolean;
}

export const TONE_EQ_AXES: EqAxes = { x: TONE_EQ_DOMAIN, y: TONE_EQ_RANGE, snapX: SNAP, snapY: SNAP, unit: 1 };

/** Axes over [x0, x1] by [y0, y1], their gaps scaled to the span as the equaliser's are to its nine stops. */
export function eqAxes(x: readonly [number, number], y: readonly [number, number], snapX: number, snapY: number, periodic = false): EqAxes {
  const span = x[1] - x[0];
  const eqSpan = TONE_EQ_DOMAIN[1] - TONE_EQ_DOMAIN[0];
  return { x, y, snapX, snapY, unit: span > 0 ? span / eqSpan : 1, periodic };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round = (v: number) => Number(v.toFixed(4));

/** Bins of log2(Rec.709 luminance / 0.18), four per stop over the axis, and the shares of pixels
 * below and above it. */
export function exposureHistogram(rgba: ArrayLike<number>): { bins: number[]; below: number; above: number } {
  const [lo, hi] = TONE_EQ_DOMAIN;
  const count = (hi - lo) * EQ_BINS_PER_STOP;
  const bins = new Array<number>(count).fill(0);
  let below = 0;
  let above = 0;
  let n = 0;
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const y = 0.2126 * srgbToLinear(rgba[i]) + 0.7152 * srgbToLinear(rgba[i + 1]) + 0.0722 * srgbToLinear(rgba[i + 2]);
    const ev = Math.log2(Math.max(y, 1e-9) / 0.18);
    n += 1;
    if (ev < lo) below += 1;
    else if (ev >= hi) above += 1;
    else bins[Math.min(count - 1, Math.floor((ev - lo) * EQ_BINS_PER_STOP))] += 1;
  }
  return n === 0 ? { bins, below: 0, above: 0 } : { bins: bins.map((b) => b / n), below: below / n, above: above / n };
}

/** The curve with point `index` moved to (x, y): x kept 0.05 stops from its neighbours and on the
 * axis, y in the range; Shift snaps both to the axes' steps (quarter stops on the equaliser). */
export function eqDrag(points: readonly CurvePoint[], index: number, x: number, y: number, snap: boolean, axes: EqAxes = TONE_EQ_AXES): CurvePoint[] {
  const [lo, hi] = axes.x;
  const gap = EQ_NEIGHBOUR_GAP * axes.unit;
  const left = index > 0 ? points[index - 1].x + gap : lo;
  const right = index < points.length - 1 ? points[index + 1].x - gap : hi;
  const sx = snap ? Math.round(x / axes.snapX) * axes.snapX : x;
  const sy = snap ? Math.round(y / axes.snapY) * axes.snapY : y;
  const nx = left <= right ? clamp(sx, left, right) : points[index].x;
  return points.map((p, i) => (i === index ? { ...p, x: round(clamp(nx, lo, hi)), y: round(clamp(sy, axes.y[0], axes.y[1])) } : p));
}

/** The curve with a point added at x on its current value, or null when one lies within 0.15
 * stops (on a periodic axis, also across the wrap). */
export function eqAddAt(points: readonly CurvePoint[], x: number, value: number, axes: EqAxes = TONE_EQ_AXES): CurvePoint[] | null {
  const [lo, hi] = axes.x;
  const clearance = EQ_ADD_CLEARANCE * axes.unit;
  const period = hi - lo;
  const apart = (a: number) => {
    const d = Math.abs(a - x);
    return axes.periodic ? Math.min(d, Math.abs(period - d)) : d;
  };
  if (!(x >= lo && x <= hi) || points.some((p) => apart(p.x) < clearance)) return null;
  return [...points, { x: round(x), y: round(clamp(value, axes.y[0], axes.y[1])) }].sort((a, b) => a.x - b.x);
}

// ---- Tangent handles ----

/** The nearest a right handle's dx comes to its point (a left one's mirrored), in stops. */
export const EQ_HANDLE_MIN_DX = 0.05;
/** How near a press must come to a handle's end to take it, in pixels. */
export const EQ_HANDLE_HIT_PX = 9;

export type EqSide = 'l' | 'r';

/** The handle of point `index` on `side` as drawn: its own offset, or the automatic one a third of
 * the way to the neighbour along the secant through the neighbours. */
export function eqHandleOffset(points: readonly CurvePoint[], index: number, side: EqSide, axes: EqAxes = TONE_EQ_AXES): [number, number] {
  const p = points[index];
  const own = side === 'l' ? p.l : p.r;
  if (own) return [own[0], own[1]];
  const a = points[Math.max(0, index - 1)];
  const b = points[Math.min(points.length - 1, index + 1)];
  const slope = b.x - a.x > 1e-6 ? (b.y - a.y) / (b.x - a.x) : 0;
  const next = points[side === 'l' ? index - 1 : index + 1];
  const reach = next ? Math.abs(next.x - p.x) / 3 : 0.5 * axes.unit;
  const dx = Math.max(EQ_HANDLE_MIN_DX * axes.unit, reach) * (side === 'l' ? -1 : 1);
  return [round(dx), round(dx * slope)];
}

/** The curve with the handle of point `index` on `side` dragged to offset (dx, dy): a right
 * handle's dx stays at least 0.05 and a left one's at most -0.05; a point that is not broken
 * mirrors the opposite handle, a broken one keeps it. */
export function eqDragHandle(points: readonly CurvePoint[], index: number, side: EqSide, dx: number, dy: number, axes: EqAxes = TONE_EQ_AXES): CurvePoint[] {
  if (!points[index] || !Number.isFinite(dx) || !Number.isFinite(dy)) return points.map((p) => ({ ...p }));
  const least = EQ_HANDLE_MIN_DX * axes.unit;
  const hx = side === 'r' ? Math.max(least, dx) : Math.min(-least, dx);
  const moved: [number, number] = [round(hx), round(dy)];
  return points.map((p, i) => {
    if (i !== index) return { ...p };
    const other: EqSide = side === 'l' ? 'r' : 'l';
    const kept = p.broken ? eqHandleOffset(points, index, other, axes) : ([round(-moved[0]), round(-moved[1])] as [number, number]);
    return { ...p, [side]: moved, [other]: kept };
  });
}

/** The curve with point `index`'s handles back to automatic (and no longer broken). */
export function eqResetHandles(points: readonly CurvePoint[], index: number): CurvePoint[] {
  return points.map((p, i) => (i === index ? { x: p.x, y: p.y } : { ...p }));
}

/** Which handle of point `index` lies within `reach` pixels of (px, py), by the editor's mapping. */
export function eqHitHandle(points: readonly CurvePoint[], index: number, px: number, py: number, toScreen: (x: number, y: number) => [number, number], reach = EQ_HANDLE_HIT_PX, axes: EqAxes = TONE_EQ_AXES): EqSide | null {
  const p = points[index];
  if (!p) return null;
  let best: EqSide | null = null;
  let bestD = reach;
  for (const side of ['l', 'r'] as const) {
    const [dx, dy] = eqHandleOffset(points, index, side, axes);
    const [hx, hy] = toScreen(p.x + dx, p.y + dy);
    const d = Math.hypot(hx - px, hy - py);
    if (d <= bestD) {
      best = side;
      bestD = d;
    }
  }
  return best;
}
