// The arithmetic of the tone-curve editor: automatic (monotone) tangents, the value of a channel
// curve the way the back end's curves operation evaluates it, inserting a point, the CMY face's
// turned view, hit testing, the drawn outline and the background histogram's bins.
import { evalCurve, hermite, segmentIndex, type CurvePoint } from '../graph/curves';

export type Pt = readonly [number, number];
export interface Handle {
  l?: readonly [number, number];
  r?: readonly [number, number];
  broken?: boolean;
}
export type CurveMode = 'smooth' | 'linear' | 'tangent';

export const CHANNELS = ['rgb', 'r', 'g', 'b', 'luma'] as const;
export type Channel = (typeof CHANNELS)[number];
export const IDENTITY: readonly Pt[] = [
  [0, 0],
  [1, 1],
];

const EPS = 1e-6;

/** Monotone cubic tangents: end tangents the end secants, inner ones 0 where the neighbouring
 * secants differ in sign (or one is 0), else their mean; flat segments get flat ends; tangents
 * too steep for their secant are scaled down. */
export function autoTangents(p: readonly Pt[]): number[] {
  const n = p.length;
  const m = new Array<number>(n).fill(0);
  if (n < 2) return m;
  const d: number[] = [];
  for (let i = 0; i + 1 < n; i += 1) d.push((p[i + 1][1] - p[i][1]) / Math.max(EPS, p[i + 1][0] - p[i][0]));
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (let i = 1; i + 1 < n; i += 1) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
  for (let i = 0; i + 1 < n; i += 1) {
    if (Math.abs(d[i]) < EPS) {
      m[i] = 0;
      m[i + 1] = 0;
      continue;
    }
    const a = m[i] / d[i];
    const b = m[i + 1] / d[i];
    const s = a * a + b * b;
    if (s > 9) {
      const tau = 3 / Math.sqrt(s);
      m[i] = tau * a * d[i];
      m[i + 1] = tau * b * d[i];
    }
  }
  return m;
}

const hasHandle = (h: readonly (Handle | null | undefined)[] | undefined) => !!h && h.some((x) => !!x && (!!x.l || !!x.r));

/** The unclamped value of a channel curve at x (as the back end's curves operation computes it):
 * slope-1 continuation outside the points; straight lines for "linear" or fewer than three points
 * without stored tangents; Hermite with automatic tangents for "smooth"; in "tangent" mode the
 * handle curve when any handle is set, else the stored tangents (one per point) or the automatic
 * ones. */
export function curveRawValueAt(points: readonly Pt[], mode: CurveMode, tangents: readonly number[] | undefined, handles: readonly (Handle | null | undefined)[] | undefined, x: number): number {
  const n = points.length;
  if (n < 2) return x;
  if (mode === 'tangent' && hasHandle(handles) && handles!.length === n) {
    const knots: CurvePoint[] = points.map(([px, py], i) => {
      const h = handles![i];
      const k: CurvePoint = { x: px, y: py };
      if (h?.l) k.l = [h.l[0], h.l[1]];
      if (h?.r) k.r = [h.r[0], h.r[1]];
      return k;
    });
    return evalCurve(knots, x, { interp: 'tangent' });
  }
  if (x <= points[0][0]) return x - points[0][0] + points[0][1];
  if (x >= points[n - 1][0]) return x - points[n - 1][0] + points[n - 1][1];
  const stored = mode === 'tangent' && tangents !== undefined && tangents.length === n;
  const i = segmentIndex((k) => points[k][0], n, x);
  const h = Math.max(EPS, points[i + 1][0] - points[i][0]);
  const t = (x - points[i][0]) / h;
  if (mode === 'linear' || (n < 3 && !stored)) return points[i][1] + t * (points[i + 1][1] - points[i][1]);
  const m = stored ? tangents! : autoTangents(points);
  return hermite(t, h, points[i][1], points[i + 1][1], m[i], m[i + 1]);
}

/** The value shown and used: the curve's value clamped to 0..1. */
export function curveValueAt(points: readonly Pt[], mode: CurveMode, tangents: readonly number[] | undefined, handles: readonly (Handle | null | undefined)[] | undefined, x: number): number {
  return Math.min(1, Math.max(0, curveRawValueAt(points, mode, tangents, handles, x)));
}

export const POINT_CLEARANCE = 0.01;

export interface AddedPoint {
  points: Pt[];
  tangents?: number[];
  at: number;
}

/** The curve with a point added at x (clamped to 0.01..0.99) on the curve, unless an inner point
 * already lies within 0.01 of x (then null). With stored tangents the new point's tangent is the
 * slope between its neighbours. */
export function addCurvePointAt(points: readonly Pt[], smooth: boolean, x: number, tangents?: readonly number[]): AddedPoint | null {
  const cx = Math.min(1 - POINT_CLEARANCE, Math.max(POINT_CLEARANCE, x));
  if (points.some((p, i) => i > 0 && i < points.length - 1 && Math.abs(p[0] - cx) < POINT_CLEARANCE)) return null;
  const y = curveValueAt(points, smooth ? 'smooth' : 'linear', undefined, undefined, cx);
  let at = points.findIndex((p) => p[0] > cx);
  if (at < 0) at = points.length;
  const next: Pt[] = [...points.slice(0, at), [cx, y], ...points.slice(at)];
  if (tangents === undefined || tangents.length !== points.length) return { points: next, at };
  const a = next[Math.max(0, at - 1)];
  const b = next[Math.min(next.length - 1, at + 1)];
  const slope = b[0] - a[0] > EPS ? (b[1] - a[1]) / (b[0] - a[0]) : 0;
  return { points: next, tangents: [...tangents.slice(0, at), slope, ...tangents.slice(at)], at };
}

// ---- The CMY face ----

export interface ChannelCurve {
  points: Pt[];
  tangents?: number[];
  handles?: Array<Handle | null>;
}

const mirror = (v: readonly [number, number] | undefined): [number, number] | undefined => (v ? [-v[0], -v[1]] : undefined);

function turnHandle(h: Handle | null | undefined): Handle | null {
  if (!h) return null;
  const out: Handle = {};
  const l = mirror(h.r);
  const r = mirror(h.l);
  if (l) out.l = l;
  if (r) out.r = r;
  if (h.broken) out.broken = true;
  return out;
}

/** A curve turned about the centre: (x, y) -> (1 - x, 1 - y) in reverse order, tangents reversed,
 * handles mirrored with left and right swapped. Turning twice gives the curve back. */
export function turnCurve(c: ChannelCurve): ChannelCurve {
  const out: ChannelCurve = { points: c.points.map(([x, y]) => [1 - x, 1 - y] as Pt).reverse() };
  if (c.tangents) out.tangents = [...c.tangents].reverse();
  if (c.handles) out.handles = c.handles.map(turnHandle).reverse();
  return out;
}

/** The stored curve for an edit made on the CMY face: turned back, and every point that did not
 * move on the face keeps its exact stored coordinates. */
export function unturnEdit(edited: ChannelCurve, shownBefore: ChannelCurve, stored: ChannelCurve): ChannelCurve {
  const back = turnCurve(edited);
  const shown = shownBefore.points;
  const n = edited.points.length;
  const points = back.points.map((p, k) => {
    const shownAt = n - 1 - k;
    const before = shown[shownAt];
    const same = before !== undefined && edited.points[shownAt][0] === before[0] && edited.points[shownAt][1] === before[1];
    if (!same || shown.length !== n) return p;
    return stored.points[stored.points.length - 1 - shownAt] ?? p;
  });
  return { ...back, points };
}

/** The face's colours and labels per channel. */
export const FACE_CHANNELS: Readonly<Record<'rgb' | 'cmy', ReadonlyArray<{ channel: Channel; label: string; color: string }>>> = {
  rgb: [
    { channel: 'rgb', label: 'RGB', color: 'var(--accent)' },
    { channel: 'r', label: 'R', color: '#c86c6c' },
    { channel: 'g', label: 'G', color: '#7ec25b' },
    { channel: 'b', label: 'B', color: '#5983e4' },
    { channel: 'luma', label: 'LUM', color: '#c2c7cb' },
  ],
  cmy: [
    { channel: 'rgb', label: 'CMY', color: '#d2c3a4' },
    { channel: 'r', label: 'C', color: '#4fb9c6' },
    { channel: 'g', label: 'M', color: '#cc6fb8' },
    { channel: 'b', label: 'Y', color: '#c9b44a' },
    { channel: 'luma', label: 'LUM', color: '#c2c7cb' },
  ],
};

/** Whether the face turns a channel (the LUM channel is never turned). */
export const turnsOnFace = (face: string, channel: Channel) => face === 'cmy' && channel !== 'luma';

// ---- Drawing and hit testing ----

export const EDITOR_W = 272;
export const EDITOR_H = 150;
export const HIT_RADIUS = 11;
export const CROWD_SHARE = 0.45;

export const scaleOf = (width: number) => Math.max(1, width / EDITOR_W);

/** The index of the point a press at (px, py) in pixels hits, or -1: the nearest point within 11
 * × scale pixels, counted only when the press is closer than 45 % of that point's distance to
 * its nearest neighbour. */
export function hitPoint(points: readonly Pt[], px: number, py: number, width: number, height: number): number {
  const scale = scaleOf(width);
  const at = (p: Pt) => [p[0] * width, (1 - p[1]) * height] as const;
  let best = -1;
  let bestD = Infinity;
  points.forEach((p, i) => {
    const [x, y] = at(p);
    const d = Math.hypot(x - px, y - py);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  });
  if (best < 0 || bestD > HIT_RADIUS * scale) return -1;
  const [bx, by] = at(points[best]);
  let neighbour = Infinity;
  points.forEach((p, i) => {
    if (i === best) return;
    const [x, y] = at(p);
    neighbour = Math.min(neighbour, Math.hypot(x - bx, y - by));
  });
  return bestD < CROWD_SHARE * neighbour ? best : -1;
}

/** A point dragged to (x, y) in curve units: clamped to the plot, an inner point at least 0.01
 * from each neighbour, the first at x 0 and the last at x 1. */
export function dragPoint(points: readonly Pt[], index: number, x: number, y: number): Pt[] {
  const last = points.length - 1;
  let nx = Math.min(1, Math.max(0, x));
  const ny = Math.min(1, Math.max(0, y));
  if (index === 0) nx = 0;
  else if (index === last) nx = 1;
  else nx = Math.min(points[index + 1][0] - POINT_CLEARANCE, Math.max(points[index - 1][0] + POINT_CLEARANCE, nx));
  return points.map((p, i) => (i === index ? ([nx, ny] as Pt) : p));
}

/** The outline's sample xs: 16 per segment plus the last point, or 129 even samples with handles. */
export function outlineXs(points: readonly Pt[], withHandles: boolean): number[] {
  if (withHandles) return Array.from({ length: 129 }, (_, i) => i / 128);
  const xs: number[] = [];
  for (let i = 0; i + 1 < points.length; i += 1) for (let k = 0; k < 16; k += 1) xs.push(points[i][0] + ((points[i + 1][0] - points[i][0]) * k) / 16);
  if (points.length > 0) xs.push(points[points.length - 1][0]);
  return xs;
}

/** The dashed slope-1 continuations beyond the ends (curve units), as polylines. */
export function continuations(points: readonly Pt[]): Array<Array<[number, number]>> {
  const out: Array<Array<[number, number]>> = [];
  if (points.length === 0) return out;
  const [x0, y0] = points[0];
  if (x0 > 0) {
    if (y0 - x0 >= 0) out.push([[0, y0 - x0], [x0, y0]]);
    else out.push([[0, 0], [x0 - y0, 0], [x0, y0]]);
  }
  const [x1, y1] = points[points.length - 1];
  if (x1 < 1) {
    if (y1 + 1 - x1 <= 1) out.push([[x1, y1], [1, y1 + 1 - x1]]);
    else out.push([[x1, y1], [x1 + 1 - y1, 1], [1, 1]]);
  }
  return out;
}

// ---- Background histogram ----

export const HISTOGRAM_BINS = 64;
export const HISTOGRAM_WIDTH = 96;

export interface CurveHistogram {
  r: number[];
  g: number[];
  b: number[];
  luma: number[];
}

/** 64 bins per channel (and luma) of RGBA pixels: bin = min(63, floor(v / 255 × 64)). */
export function curveHistogram(rgba: ArrayLike<number>): CurveHistogram {
  const make = () => new Array<number>(HISTOGRAM_BINS).fill(0);
  const h: CurveHistogram = { r: make(), g: make(), b: make(), luma: make() };
  const bin = (v: number) => Math.min(HISTOGRAM_BINS - 1, Math.max(0, Math.floor((v / 255) * HISTOGRAM_BINS)));
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    const r = rgba[i];
    const g = rgba[i + 1];
    const b = rgba[i + 2];
    h.r[bin(r)] += 1;
    h.g[bin(g)] += 1;
    h.b[bin(b)] += 1;
    h.luma[bin(0.2126 * r + 0.7152 * g + 0.0722 * b)] += 1;
  }
  return h;
}

/** The polygon of one histogram's bins, in pixels: bin i at (i + 0.5) / 64 × width, its height
 * count / max × 0.92 × height; reversed on the CMY face. */
export function histogramPolygon(bins: readonly number[], max: number, width: number, height: number, reversed: boolean): Array<[number, number]> {
  const n = bins.length;
  const pts: Array<[number, number]> = [[0, height]];
  for (let i = 0; i < n; i += 1) {
    const v = reversed ? bins[n - 1 - i] : bins[i];
    pts.push([((i + 0.5) / n) * width, height - (max > 0 ? (v / max) * 0.92 * height : 0)]);
  }
  pts.push([width, height]);
  return pts;
}

// ---- Tangent handles ----

export const HANDLE_PIXELS = 24;
export const HANDLE_MIN_DX = 0.02;
export const TANGENT_LIMIT = 30;

export type Side = 'l' | 'r';

/** A channel's tangents and handles made one per point: stored ones kept, missing tangents the
 * automatic ones, missing handles empty. */
export function alignedEdit(c: ChannelCurve): { tangents: number[]; handles: Array<Handle | null> } {
  const n = c.points.length;
  const auto = autoTangents(c.points);
  const tangents = c.tangents && c.tangents.length === n ? [...c.tangents] : auto;
  const handles = c.handles && c.handles.length === n ? c.handles.map((h) => h ?? null) : new Array<Handle | null>(n).fill(null);
  return { tangents, handles };
}

/** The offset (curve units) a point's handle is drawn at: its stored vector, else along the
 * point's tangent, 24 × scale pixels long on the plot. */
export function handleOffset(h: Handle | null | undefined, side: Side, tangent: number, width: number, height: number): readonly [number, number] {
  const stored = h?.[side];
  if (stored) return stored;
  const len = HANDLE_PIXELS * scaleOf(width);
  const px = width;
  const py = tangent * height;
  const norm = Math.hypot(px, py) || 1;
  const dir = side === 'r' ? 1 : -1;
  return [((dir * px) / norm) * (len / width), ((dir * py) / norm) * (len / height)];
}

/** A handle dragged to the offset (dx, dy): the right one keeps dx >= 0.02, the left one
 * dx <= -0.02; unless the point is broken the opposite handle mirrors it; the point's tangent
 * becomes dy / dx held to -30..30. */
export function dragHandle(c: ChannelCurve, index: number, side: Side, dx: number, dy: number, breakIt = false): ChannelCurve {
  const { tangents, handles } = alignedEdit(c);
  const before = handles[index] ?? {};
  const broken = breakIt || before.broken === true;
  const hx = side === 'r' ? Math.max(HANDLE_MIN_DX, dx) : Math.min(-HANDLE_MIN_DX, dx);
  const moved: [number, number] = [hx, dy];
  const next: Handle = { ...before, [side]: moved };
  if (!broken) next[side === 'r' ? 'l' : 'r'] = [-hx, -dy];
  if (broken) next.broken = true;
  const h = [...handles];
  h[index] = next;
  const t = [...tangents];
  t[index] = Math.min(TANGENT_LIMIT, Math.max(-TANGENT_LIMIT, dy / hx));
  return { points: [...c.points], tangents: t, handles: h };
}

/** A point's handles cleared and its tangent back to the automatic one. */
export function clearHandle(c: ChannelCurve, index: number): ChannelCurve {
  const { tangents, handles } = alignedEdit(c);
  const h = [...handles];
  h[index] = null;
  const t = [...tangents];
  t[index] = autoTangents(c.points)[index];
  return { points: [...c.points], tangents: t, handles: h };
}

/** The tangents and handles of a curve after a point was inserted at `at` (its tangent the slope
 * between its neighbours, its handles empty) or removed. */
export function withInsertedPoint(c: ChannelCurve, points: readonly Pt[], at: number): ChannelCurve {
  const { tangents, handles } = alignedEdit(c);
  const a = points[Math.max(0, at - 1)];
  const b = points[Math.min(points.length - 1, at + 1)];
  const slope = b[0] - a[0] > EPS ? (b[1] - a[1]) / (b[0] - a[0]) : 0;
  return { points: [...points], tangents: [...tangents.slice(0, at), slope, ...tangents.slice(at)], handles: [...handles.slice(0, at), null, ...handles.slice(at)] };
}

export function withRemovedPoint(c: ChannelCurve, at: number): ChannelCurve {
  const { tangents, handles } = alignedEdit(c);
  return { points: c.points.filter((_, i) => i !== at), tangents: tangents.filter((_, i) => i !== at), handles: handles.filter((_, i) => i !== at) };
}

/** The handle a press at (px, py) pixels lands on, or null: within 7 × scale pixels. */
export function hitHandle(c: ChannelCurve, px: number, py: number, width: number, height: number): { index: number; side: Side } | null {
  const { tangents, handles } = alignedEdit(c);
  const grab = 7 * scaleOf(width);
  let best: { index: number; side: Side; d: number } | null = null;
  c.points.forEach((p, i) => {
    for (const side of ['l', 'r'] as const) {
      const [dx, dy] = handleOffset(handles[i], side, tangents[i], width, height);
      const d = Math.hypot((p[0] + dx) * width - px, (1 - (p[1] + dy)) * height - py);
      if (d <= grab && (best === null || d < best.d)) best = { index: i, side, d };
    }
  });
  return best === null ? null : { index: (best as { index: number }).index, side: (best as { side: Side }).side };
}
