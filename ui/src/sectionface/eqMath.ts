// The tone equaliser editor's arithmetic: the histogram of the frame's exposures in stops around
// middle grey, a point dragged between its neighbours, a point added on the curve.
import { srgbToLinear } from '../graph/colorMath';
import { TONE_EQ_DOMAIN, TONE_EQ_RANGE, type CurvePoint } from '../graph/curves';

export const EQ_HIST_EDGE = 128;
export const EQ_BINS_PER_STOP = 4;
/** How close a dragged point comes to its neighbours, in stops. */
export const EQ_NEIGHBOUR_GAP = 0.05;
/** A double-click this close (stops) to a point adds nothing. */
export const EQ_ADD_CLEARANCE = 0.15;
const SNAP = 0.25;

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
 * axis, y in the range; Shift snaps both to quarter stops. */
export function eqDrag(points: readonly CurvePoint[], index: number, x: number, y: number, snap: boolean): CurvePoint[] {
  const [lo, hi] = TONE_EQ_DOMAIN;
  const left = index > 0 ? points[index - 1].x + EQ_NEIGHBOUR_GAP : lo;
  const right = index < points.length - 1 ? points[index + 1].x - EQ_NEIGHBOUR_GAP : hi;
  const sx = snap ? Math.round(x / SNAP) * SNAP : x;
  const sy = snap ? Math.round(y / SNAP) * SNAP : y;
  const nx = left <= right ? clamp(sx, left, right) : points[index].x;
  return points.map((p, i) => (i === index ? { ...p, x: round(clamp(nx, lo, hi)), y: round(clamp(sy, TONE_EQ_RANGE[0], TONE_EQ_RANGE[1])) } : p));
}

/** The curve with a point added at x on its current value, or null when one lies within 0.15
 * stops. */
export function eqAddAt(points: readonly CurvePoint[], x: number, value: number): CurvePoint[] | null {
  const [lo, hi] = TONE_EQ_DOMAIN;
  if (x < lo || x > hi || points.some((p) => Math.abs(p.x - x) < EQ_ADD_CLEARANCE)) return null;
  return [...points, { x: round(x), y: round(clamp(value, TONE_EQ_RANGE[0], TONE_EQ_RANGE[1])) }].sort((a, b) => a.x - b.x);
}
