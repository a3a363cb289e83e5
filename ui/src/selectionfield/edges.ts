// The edge map magnetic drawing snaps to, the snap itself, pointer-trail thinning, the arc-length
// helpers of a drawn path, and the select tool's cursors.

export interface EdgeMap {
  w: number;
  h: number;
  /** 0..1 per pixel, the strongest edge of the picture 1. */
  values: Float32Array;
}

/** Sobel gradient magnitude of the luma at every inner pixel, divided by the largest. */
export function edgeMap(rgba: ArrayLike<number>, w: number, h: number): EdgeMap {
  const luma = new Float32Array(w * h);
  for (let i = 0; i < luma.length; i += 1) luma[i] = (0.2126 * rgba[i * 4] + 0.7152 * rgba[i * 4 + 1] + 0.0722 * rgba[i * 4 + 2]) / 255;
  const values = new Float32Array(w * h);
  let max = 1e-6;
  for (let y = 1; y < h - 1; y += 1)
    for (let x = 1; x < w - 1; x += 1) {
      const l = (dx: number, dy: number) => luma[(y + dy) * w + x + dx];
      const gx = l(1, -1) + 2 * l(1, 0) + l(1, 1) - l(-1, -1) - 2 * l(-1, 0) - l(-1, 1);
      const gy = l(-1, 1) + 2 * l(0, 1) + l(1, 1) - l(-1, -1) - 2 * l(0, -1) - l(1, -1);
      const m = Math.hypot(gx, gy);
      values[y * w + x] = m;
      if (m > max) max = m;
    }
  for (let i = 0; i < values.length; i += 1) values[i] /= max;
  return { w, h, values };
}

/** The pointer (0..1) snapped to the strongest edge within a radius (a fraction of the shorter
 * side, at least a pixel), weighted down with distance; kept as it is when no edge is strong
 * enough for the strength (0..1). */
export function snapToEdge(edges: EdgeMap, x: number, y: number, radius: number, strength = 0.5): { x: number; y: number } {
  const r = Math.max(1, Math.round(radius * Math.min(edges.w, edges.h)));
  const cx = Math.floor(x * edges.w);
  const cy = Math.floor(y * edges.h);
  let best = -1;
  let bx = cx;
  let by = cy;
  for (let dy = -r; dy <= r; dy += 1)
    for (let dx = -r; dx <= r; dx += 1) {
      const d = Math.hypot(dx, dy);
      if (d > r) continue;
      const px = cx + dx;
      const py = cy + dy;
      if (px < 0 || py < 0 || px >= edges.w || py >= edges.h) continue;
      const v = edges.values[py * edges.w + px] * (1 - (0.6 * d) / r);
      if (v > best) {
        best = v;
        bx = px;
        by = py;
      }
    }
  const s = Math.min(1, Math.max(0, strength));
  if (best < 0.01 + (1 - s) * 0.14) return { x, y };
  return { x: (bx + 0.5) / edges.w, y: (by + 0.5) / edges.h };
}

/** The points kept from a pointer trail: each at least `spacing` from the last kept one. */
export function thinPoints(points: ReadonlyArray<readonly [number, number]>, spacing = 0.004): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (!last || Math.hypot(p[0] - last[0], p[1] - last[1]) >= spacing) out.push([p[0], p[1]]);
  }
  return out;
}

type Pt = readonly [number, number];

/** Each point's fraction along the path by arc length (x scaled by the aspect); spread evenly
 * when the path has no length. */
export function pathFractions(points: readonly Pt[], aspect = 1): number[] {
  if (points.length === 0) return [];
  if (points.length === 1) return [0];
  const acc = [0];
  for (let i = 1; i < points.length; i += 1) acc.push(acc[i - 1] + Math.hypot((points[i][0] - points[i - 1][0]) * aspect, points[i][1] - points[i - 1][1]));
  const len = acc[acc.length - 1];
  return len > 0 ? acc.map((a) => a / len) : points.map((_, i) => i / (points.length - 1));
}

/** The point at fraction t along the path, with its unit direction (x scaled). */
export function pointAlongPath(points: readonly Pt[], t: number, aspect = 1): { x: number; y: number; dx: number; dy: number } | null {
  if (points.length === 0) return null;
  if (points.length === 1) return { x: points[0][0], y: points[0][1], dx: 1, dy: 0 };
  const f = pathFractions(points, aspect);
  const tt = Math.min(1, Math.max(0, t));
  let i = 1;
  while (i < f.length - 1 && f[i] < tt) i += 1;
  const a = points[i - 1];
  const b = points[i];
  const span = f[i] - f[i - 1];
  const u = span > 0 ? (tt - f[i - 1]) / span : 0;
  const vx = (b[0] - a[0]) * aspect;
  const vy = b[1] - a[1];
  const len = Math.hypot(vx, vy);
  return { x: a[0] + u * (b[0] - a[0]), y: a[1] + u * (b[1] - a[1]), dx: len > 0 ? vx / len : 1, dy: len > 0 ? vy / len : 0 };
}

/** The path's length in pixels of a w x h picture. */
export function pathLengthPixels(points: readonly Pt[], w: number, h: number): number {
  let s = 0;
  for (let i = 1; i < points.length; i += 1) s += Math.hypot((points[i][0] - points[i - 1][0]) * w, (points[i][1] - points[i - 1][1]) * h);
  return s;
}

/** The nearest point of the path to (x, y): its fraction and distance (x scaled). */
export function nearestOnPath(points: readonly Pt[], x: number, y: number, aspect = 1): { t: number; distance: number } | null {
  if (points.length === 0) return null;
  const f = pathFractions(points, aspect);
  if (points.length === 1) return { t: 0, distance: Math.hypot((x - points[0][0]) * aspect, y - points[0][1]) };
  let best = { t: 0, distance: Infinity };
  for (let i = 1; i < points.length; i += 1) {
    const ax = points[i - 1][0] * aspect;
    const ay = points[i - 1][1];
    const vx = points[i][0] * aspect - ax;
    const vy = points[i][1] - ay;
    const len2 = vx * vx + vy * vy;
    const u = len2 > 0 ? Math.min(1, Math.max(0, ((x * aspect - ax) * vx + (y - ay) * vy) / len2)) : 0;
    const d = Math.hypot(x * aspect - ax - u * vx, y - ay - u * vy);
    if (d < best.distance) best = { t: f[i - 1] + u * (f[i] - f[i - 1]), distance: d };
  }
  return best;
}

export const SHAPE_TOOLS: readonly string[] = ['rect', 'ellipse', 'freehand', 'magnetic'];
export const isShapeTool = (method: string): boolean => SHAPE_TOOLS.includes(method);

const GLYPHS: Readonly<Record<string, string>> = {
  rect: '<rect x="4" y="4" width="12" height="10"/>',
  ellipse: '<ellipse cx="10" cy="9" rx="7" ry="5"/>',
  pen: '<path d="M5 16 L10 4 L15 16 M10 4 V11"/>',
  freehand: '<path d="M4 12 C6 4 12 4 14 9 C16 14 10 16 8 12"/>',
  magnetic: '<path d="M5 4 V10 A5 5 0 0 0 15 10 V4 M5 7 H8 M12 7 H15"/>',
  paint: '<circle cx="10" cy="10" r="6"/>',
  wand: '<path d="M4 16 L13 7 M13 3 V5 M17 7 H15 M16 4 L14.5 5.5"/>',
  region: '<path d="M4 10 L8 4 L15 6 L16 13 L9 16 Z"/>',
};

const BADGES: Readonly<Record<string, string>> = {
  add: '<path d="M19 22 H25 M22 19 V25"/>',
  subtract: '<path d="M19 22 H25"/>',
  intersect: '<circle cx="20.5" cy="22" r="2.5"/><circle cx="23.5" cy="22" r="2.5"/>',
};

/** The select tool's 26-pixel cursor for a method and operation: the method's glyph with the
 * operation's badge, white lines over a dark outline, hot spot at the centre. */
export function selectionCursor(method: string, op: string): string {
  const art = (GLYPHS[method] ?? GLYPHS.rect) + (BADGES[op] ?? '');
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="26" height="26" viewBox="0 0 26 26" fill="none" stroke-linecap="round" stroke-linejoin="round">' +
    `<g stroke="#111" stroke-width="3">${art}</g><g stroke="#fff" stroke-width="1.2">${art}</g>` +
    '<path d="M13 11 V15 M11 13 H15" stroke="#fff" stroke-width="1"/></svg>';
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}") 13 13, crosshair`;
}
