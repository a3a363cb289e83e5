// Hue-curve separation for the black-and-white conversion: from two picked colours that land on
// one grey, the hue curve that pushes them half a stop apart (the brighter one up, the other
// down), keeping the rest of the curve where it was.
import { evalCurve, readCurve, type CurveInterp, type CurvePoint } from '../graph/curves';

export interface PickedColor {
  hue: number;
  chroma: number;
  lightness: number;
  /** The conversion's output grey at the spot. */
  grey: number;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const around = (a: number, b: number) => {
  const d = Math.abs((((a - b) % 360) + 360) % 360);
  return Math.min(d, 360 - d);
};
const wrap = (h: number) => ((h % 360) + 360) % 360;
const round4 = (v: number) => Number(v.toFixed(4));

/** How much a colour has a hue to key on, 0..1. */
export function hueWeight(c: PickedColor): number {
  const t = clamp((c.chroma / Math.max(0.15, c.lightness) - 0.006) / 0.04, 0, 1);
  return t * t * (3 - 2 * t);
}

export const SEPARATE_STOPS = 0.5;
const DROP_WITHIN = 10;
const ANCHOR_OFFSET = 40;
const ANCHOR_CLEAR = 25;
const SAME_HUE = 15;
const FLAT: readonly CurvePoint[] = [0, 60, 120, 180, 240, 300].map((x) => ({ x, y: 0 }));

/** The hue curve as it renders: a stored list of fewer than two points renders nothing, so it is
 * edited from six flat points around the circle. */
export function bwHueCurve(text: unknown): CurvePoint[] {
  const read = readCurve(text);
  return read.length >= 2 ? read : FLAT.map((p) => ({ ...p }));
}

/** The separated hue curve, or why there is none. */
export function separateHues(a: PickedColor, b: PickedColor, current: readonly CurvePoint[], interp: CurveInterp = 'tangent'): CurvePoint[] | 'neutral' | 'same-hue' {
  if (hueWeight(a) === 0 || hueWeight(b) === 0) return 'neutral';
  if (around(a.hue, b.hue) < SAME_HUE) return 'same-hue';
  const base = current.length >= 2 ? current : FLAT;
  const valueAt = (h: number) => evalCurve(base, h, { interp, period: 360 });
  const [up, down] = a.grey >= b.grey ? [a, b] : [b, a];
  const points: CurvePoint[] = base.filter((p) => around(p.x, a.hue) >= DROP_WITHIN && around(p.x, b.hue) >= DROP_WITHIN).map((p) => ({ ...p }));
  points.push({ x: round4(wrap(up.hue)), y: round4(clamp(valueAt(up.hue) + SEPARATE_STOPS, -2, 2)) });
  points.push({ x: round4(wrap(down.hue)), y: round4(clamp(valueAt(down.hue) - SEPARATE_STOPS, -2, 2)) });
  for (const c of [a, b])
    for (const side of [-ANCHOR_OFFSET, ANCHOR_OFFSET]) {
      const h = wrap(c.hue + side);
      if (points.some((p) => around(p.x, h) < ANCHOR_CLEAR)) continue;
      points.push({ x: round4(h), y: round4(valueAt(h)) });
    }
  return points.sort((p, q) => p.x - q.x);
}
