// Editing the line profile's path on the photograph, and the outline of the band the profile reads
// around it. Points are frame fractions; distances are measured with x scaled by the frame's aspect
// (width over height) so that a fraction means the same length across and down.

export type Pt = { x: number; y: number };

/** A click this close to a segment (in frame heights) inserts a point there. */
export const SEGMENT_REACH = 0.02;
/** A press this close to a point (in frame heights) takes its handle. */
export const HANDLE_REACH = 0.02;
/** The fewest points a path keeps. */
export const MIN_PATH_POINTS = 2;

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
const dist = (a: Pt, b: Pt, aspect: number) => Math.hypot((a.x - b.x) * aspect, a.y - b.y);

/** The index of the point whose handle lies nearest q within the reach, or -1. */
export function hitPathPoint(points: readonly Pt[], q: Pt, aspect: number, reach = HANDLE_REACH): number {
  let best = -1;
  let bestD = reach;
  points.forEach((p, i) => {
    const d = dist(p, q, aspect);
    if (d <= bestD) {
      best = i;
      bestD = d;
    }
  });
  return best;
}

/** The path with a point inserted on the segment nearest q, when q lies within the reach of one;
 * the new point's index. */
export function insertOnPath(points: readonly Pt[], q: Pt, aspect: number, reach = SEGMENT_REACH): { points: Pt[]; index: number } | null {
  let best: { seg: number; d: number; at: Pt } | null = null;
  for (let i = 1; i < points.length; i += 1) {
    const a = points[i - 1];
    const b = points[i];
    const ax = a.x * aspect;
    const bx = b.x * aspect;
    const len2 = (bx - ax) ** 2 + (b.y - a.y) ** 2;
    const t = len2 > 0 ? Math.min(1, Math.max(0, ((q.x * aspect - ax) * (bx - ax) + (q.y - a.y) * (b.y - a.y)) / len2)) : 0;
    const at = { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t };
    const d = dist(at, q, aspect);
    if (d <= reach && (best === null || d < best.d)) best = { seg: i, d, at };
  }
  if (!best) return null;
  const next = points.map((p) => ({ ...p }));
  next.splice(best.seg, 0, { x: clamp01(best.at.x), y: clamp01(best.at.y) });
  return { points: next, index: best.seg };
}

/** The path with point `index` moved to q, kept on the frame. */
export const movePathPoint = (points: readonly Pt[], index: number, q: Pt): Pt[] => points.map((p, i) => (i === index ? { x: clamp01(q.x), y: clamp01(q.y) } : { ...p }));

/** The path without point `index`, unless that would leave fewer than two points. */
export const removePathPoint = (points: readonly Pt[], index: number): Pt[] | null =>
  points.length <= MIN_PATH_POINTS || index < 0 || index >= points.length ? null : points.filter((_, i) => i !== index).map((p) => ({ ...p }));

/** The band's outline: the path offset by the radius each side (the radius as a share of the
 * frame's width), one side forward and the other back, closed. Each inner vertex takes the mean
 * of its two segments' normals. */
export function bandOutline(points: readonly Pt[], radius: number, aspect: number): Pt[] {
  if (points.length < 2 || !(radius > 0) || !(aspect > 0)) return [];
  const normals: Array<[number, number]> = [];
  for (let i = 1; i < points.length; i += 1) {
    const dx = (points[i].x - points[i - 1].x) * aspect;
    const dy = points[i].y - points[i - 1].y;
    const len = Math.hypot(dx, dy) || 1;
    normals.push([-dy / len, dx / len]);
  }
  const at = (i: number): [number, number] => {
    const a = normals[Math.max(0, i - 1)];
    const b = normals[Math.min(normals.length - 1, i)];
    const nx = a[0] + b[0];
    const ny = a[1] + b[1];
    const len = Math.hypot(nx, ny);
    return len > 1e-9 ? [nx / len, ny / len] : a;
  };
  // The radius is in frame widths: across it is r, down it is r × aspect in frame heights.
  const off = (p: Pt, n: [number, number], s: number): Pt => ({ x: p.x + (s * n[0] * radius * aspect) / aspect, y: p.y + s * n[1] * radius * aspect });
  const left = points.map((p, i) => off(p, at(i), 1));
  const right = points.map((p, i) => off(p, at(i), -1)).reverse();
  return [...left, ...right];
}
