// The page's own approximation of a selection: the regions of a selection node rasterised on a
// fixed 224 x 224 grid over the frame, with grow, smooth, feather and invert applied, so an outline
// can be drawn on every pointer move long before the back end has rendered the mask.

/** The side of the field. */
export const FIELD = 224;

export type Field = Float32Array;

/** A picture the colour regions read: RGBA bytes, row by row. */
export interface FieldPicture {
  w: number;
  h: number;
  rgba: ArrayLike<number>;
}

export interface FieldAdjust {
  grow?: number;
  smooth?: number;
  feather?: number;
  invert?: number | boolean;
}

export interface Axis {
  sx: number;
  sy: number;
}

/** Distances on the field in units that keep round shapes round on the photograph. */
export function axisOf(frame: { w: number; h: number } | null | undefined, defaultAspect = 1): Axis {
  const a = frame && frame.w > 0 && frame.h > 0 ? frame.w / frame.h : defaultAspect > 0 && Number.isFinite(defaultAspect) ? defaultAspect : 1;
  return a >= 1 ? { sx: a, sy: 1 } : { sx: 1, sy: 1 / a };
}

export function smoothstep(e0: number, e1: number, x: number): number {
  if (e1 <= e0) return x < e0 ? 0 : 1;
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

const num = (v: unknown, fallback = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The [x, y] pairs of a point list (arrays or {x, y} records); other entries are skipped. */
export function pointsOf(raw: unknown): Array<[number, number]> {
  if (!Array.isArray(raw)) return [];
  const out: Array<[number, number]> = [];
  for (const p of raw) {
    if (Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1])) out.push([p[0] as number, p[1] as number]);
    else if (p && typeof p === 'object' && Number.isFinite((p as { x?: unknown }).x) && Number.isFinite((p as { y?: unknown }).y)) out.push([(p as { x: number }).x, (p as { y: number }).y]);
  }
  return out;
}

/** Corner cutting: every edge replaced by the points at its first and third quarter. */
export function cutCorners(points: ReadonlyArray<[number, number]>, times: number): Array<[number, number]> {
  let pts = points.slice() as Array<[number, number]>;
  for (let t = 0; t < times && pts.length >= 3; t += 1) {
    const next: Array<[number, number]> = [];
    for (let i = 0; i < pts.length; i += 1) {
      const a = pts[i];
      const b = pts[(i + 1) % pts.length];
      next.push([a[0] * 0.75 + b[0] * 0.25, a[1] * 0.75 + b[1] * 0.25], [a[0] * 0.25 + b[0] * 0.75, a[1] * 0.25 + b[1] * 0.75]);
    }
    pts = next;
  }
  return pts;
}

/** A polygon (frame fractions) filled by the even-odd rule: four sub-scanlines per row, exact
 * horizontal coverage per cell. */
export function fillPolygon(points: ReadonlyArray<[number, number]>, size = FIELD): Field {
  const out = new Float32Array(size * size);
  if (points.length < 3) return out;
  // Each edge drops its crossings into the sub-scanlines it spans (sub-scanline k lies at
  // (k + 0.5) / 4 cells), so the work follows the outline's length, not rows times edges.
  const lines = size * 4;
  const crossings: number[][] = Array.from({ length: lines }, () => []);
  for (let i = 0, j = points.length - 1; i < points.length; j = i, i += 1) {
    const xi = points[i][0] * size;
    const yi = points[i][1] * size;
    const xj = points[j][0] * size;
    const yj = points[j][1] * size;
    if (yi === yj) continue;
    const lo = Math.min(yi, yj);
    const hi = Math.max(yi, yj);
    const k0 = Math.max(0, Math.ceil(lo * 4 - 0.5));
    const k1 = Math.min(lines - 1, Math.ceil(hi * 4 - 0.5) - 1);
    for (let k = k0; k <= k1; k += 1) {
      const y = (k + 0.5) / 4;
      crossings[k].push(xi + ((y - yi) / (yj - yi)) * (xj - xi));
    }
  }
  for (let k = 0; k < lines; k += 1) {
    const xs = crossings[k];
    if (xs.length < 2) continue;
    xs.sort((a, b) => a - b);
    const row = k >> 2;
    for (let s = 0; s + 1 < xs.length; s += 2) {
      const a = Math.max(0, xs[s]);
      const b = Math.min(size, xs[s + 1]);
      if (b <= a) continue;
      const c0 = Math.floor(a);
      const c1 = Math.min(size - 1, Math.ceil(b) - 1);
      for (let c = c0; c <= c1; c += 1) {
        const overlap = Math.min(b, c + 1) - Math.max(a, c);
        if (overlap > 0) out[row * size + c] += overlap / 4;
      }
    }
  }
  for (let i = 0; i < out.length; i += 1) if (out[i] > 1) out[i] = 1;
  return out;
}

/** The polygon of a closed bezier: each segment from anchor P (handle P + h) to anchor Q (handle
 * Q - h) sampled at 16 steps. Anchors are [x, y, dx, dy] or {x, y, hx, hy}. */
export function bezierPolygon(raw: unknown): Array<[number, number]> {
  if (!Array.isArray(raw)) return [];
  const anchors: Array<[number, number, number, number]> = [];
  for (const p of raw) {
    if (Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1])) anchors.push([p[0], p[1], num(p[2]), num(p[3])]);
    else if (p && typeof p === 'object') {
      const r = p as Record<string, unknown>;
      if (Number.isFinite(r.x) && Number.isFinite(r.y)) anchors.push([r.x as number, r.y as number, num(r.hx ?? r.dx), num(r.hy ?? r.dy)]);
    }
  }
  const out: Array<[number, number]> = [];
  const n = anchors.length;
  if (n < 2) return out;
  for (let i = 0; i < n; i += 1) {
    const [x0, y0, hx0, hy0] = anchors[i];
    const [x3, y3, hx3, hy3] = anchors[(i + 1) % n];
    const x1 = x0 + hx0;
    const y1 = y0 + hy0;
    const x2 = x3 - hx3;
    const y2 = y3 - hy3;
    for (let s = 0; s < 16; s += 1) {
      const t = s / 16;
      const u = 1 - t;
      out.push([u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3, u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3]);
    }
  }
  return out;
}

function brushCoverage(points: ReadonlyArray<[number, number]>, radius: number, axis: Axis, size = FIELD): Field {
  const out = new Float32Array(size * size);
  if (points.length === 0) return out;
  const r = Math.max(0.5, radius * size);
  const segs = points.length === 1 ? [[points[0], points[0]]] : points.slice(1).map((p, i) => [points[i], p]);
  for (const [a, b] of segs) {
    const ax = a[0] * size;
    const ay = a[1] * size;
    const bx = b[0] * size;
    const by = b[1] * size;
    const x0 = Math.max(0, Math.floor(Math.min(ax, bx) - (r + 1) / axis.sx - 1));
    const x1 = Math.min(size - 1, Math.ceil(Math.max(ax, bx) + (r + 1) / axis.sx + 1));
    const y0 = Math.max(0, Math.floor(Math.min(ay, by) - (r + 1) / axis.sy - 1));
    const y1 = Math.min(size - 1, Math.ceil(Math.max(ay, by) + (r + 1) / axis.sy + 1));
    const dx = (bx - ax) * axis.sx;
    const dy = (by - ay) * axis.sy;
    const len2 = dx * dx + dy * dy;
    for (let y = y0; y <= y1; y += 1) {
      for (let x = x0; x <= x1; x += 1) {
        const px = (x + 0.5 - ax) * axis.sx;
        const py = (y + 0.5 - ay) * axis.sy;
        const t = len2 > 0 ? clamp((px * dx + py * dy) / len2, 0, 1) : 0;
        const d = Math.hypot(px - t * dx, py - t * dy);
        const c = 1 - smoothstep(r - 1, r, d);
        const at = y * size + x;
        if (c > out[at]) out[at] = c;
      }
    }
  }
  return out;
}

function marqueeCoverage(region: Record<string, unknown>, size = FIELD): Field {
  const out = new Float32Array(size * size);
  const xa = Math.min(num(region.x0), num(region.x1)) * size;
  const xb = Math.max(num(region.x0), num(region.x1)) * size;
  const ya = Math.min(num(region.y0), num(region.y1)) * size;
  const yb = Math.max(num(region.y0), num(region.y1)) * size;
  const ellipse = region.shape === 'ellipse';
  const cx = (xa + xb) / 2;
  const cy = (ya + yb) / 2;
  const rx = (xb - xa) / 2;
  const ry = (yb - ya) / 2;
  const inside = (x: number, y: number) => {
    if (x < xa || x > xb || y < ya || y > yb) return false;
    if (!ellipse) return true;
    if (rx <= 0 || ry <= 0) return false;
    const u = (x - cx) / rx;
    const v = (y - cy) / ry;
    return u * u + v * v <= 1;
  };
  const c0 = Math.max(0, Math.floor(xa));
  const c1 = Math.min(size - 1, Math.ceil(xb));
  const r0 = Math.max(0, Math.floor(ya));
  const r1 = Math.min(size - 1, Math.ceil(yb));
  if (!ellipse) {
    // A rectangle's sub-samples inside are its columns' count times its rows' count.
    const across = (v: number, lo: number, hi: number) => {
      let k = 0;
      for (let i = 0; i < 4; i += 1) {
        const at = v + (i + 0.5) / 4;
        if (at >= lo && at <= hi) k += 1;
      }
      return k;
    };
    const columns = new Float32Array(size);
    for (let x = c0; x <= c1; x += 1) columns[x] = across(x, xa, xb) / 16;
    for (let y = r0; y <= r1; y += 1) {
      const rows = across(y, ya, yb);
      if (rows === 0) continue;
      for (let x = c0; x <= c1; x += 1) out[y * size + x] = columns[x] * rows;
    }
    return out;
  }
  for (let y = r0; y <= r1; y += 1) {
    for (let x = c0; x <= c1; x += 1) {
      let hits = 0;
      for (let j = 0; j < 4; j += 1) for (let i = 0; i < 4; i += 1) if (inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4)) hits += 1;
      out[y * size + x] = hits / 16;
    }
  }
  return out;
}

const srgbToLinear = (v: number) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);

/** The picture pixel nearest a cell's centre (or a frame point). */
const pixelAt = (pic: FieldPicture, fx: number, fy: number) => clamp(Math.floor(fy * pic.h), 0, pic.h - 1) * pic.w + clamp(Math.floor(fx * pic.w), 0, pic.w - 1);
const lumaAt = (pic: FieldPicture, i: number) => (0.2126 * pic.rgba[i * 4] + 0.7152 * pic.rgba[i * 4 + 1] + 0.0722 * pic.rgba[i * 4 + 2]) / 255;

function channelValue(pic: FieldPicture, i: number, channel: string): number {
  const r = pic.rgba[i * 4] / 255;
  const g = pic.rgba[i * 4 + 1] / 255;
  const b = pic.rgba[i * 4 + 2] / 255;
  switch (channel) {
    case 'red':
      return r;
    case 'green':
      return g;
    case 'blue':
      return b;
    case 'saturation': {
      const max = Math.max(r, g, b);
      return max > 0 ? (max - Math.min(r, g, b)) / max : 0;
    }
    case 'contrast': {
      const x = i % pic.w;
      const y = (i - x) / pic.w;
      let sum = 0;
      let n = 0;
      for (let dy = -1; dy <= 1; dy += 1)
        for (let dx = -1; dx <= 1; dx += 1) {
          const xx = x + dx;
          const yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= pic.w || yy >= pic.h) continue;
          sum += lumaAt(pic, yy * pic.w + xx);
          n += 1;
        }
      return Math.min(1, 2 * Math.abs(lumaAt(pic, i) - sum / n));
    }
    default:
      return lumaAt(pic, i);
  }
}

function rangeCoverage(region: Record<string, unknown>, pic: FieldPicture, size = FIELD): Field {
  const out = new Float32Array(size * size);
  const channel = typeof region.channel === 'string' ? region.channel : 'luma';
  if (channel === 'depth') return out;
  const lo = num(region.lo, 0);
  const hi = num(region.hi, 1);
  const s = Math.max(0.0001, num(region.soft, 0));
  for (let y = 0; y < size; y += 1)
    for (let x = 0; x < size; x += 1) {
      const v = channelValue(pic, pixelAt(pic, (x + 0.5) / size, (y + 0.5) / size), channel);
      out[y * size + x] = v < lo ? smoothstep(lo - s, lo, v) : v > hi ? 1 - smoothstep(hi, hi + s, v) : 1;
    }
  return out;
}

function colourCoverage(points: ReadonlyArray<[number, number]>, tolerance: number, space: string, pic: FieldPicture, size = FIELD): Field {
  const out = new Float32Array(size * size);
  if (points.length === 0) return out;
  const tol = clamp(tolerance, 0.0001, 1);
  const linear = (i: number): [number, number, number] => [srgbToLinear(pic.rgba[i * 4] / 255), srgbToLinear(pic.rgba[i * 4 + 1] / 255), srgbToLinear(pic.rgba[i * 4 + 2] / 255)];
  const luma = (c: [number, number, number]) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  const picks = points.map(([x, y]) => linear(pixelAt(pic, x, y)));
  for (let y = 0; y < size; y += 1)
    for (let x = 0; x < size; x += 1) {
      const c = linear(pixelAt(pic, (x + 0.5) / size, (y + 0.5) / size));
      let best = Infinity;
      for (const p of picks) {
        const d = space === 'luma' ? Math.abs(luma(c) - luma(p)) : Math.hypot(c[0] - p[0], c[1] - p[1], c[2] - p[2]);
        if (d < best) best = d;
      }
      out[y * size + x] = best <= tol ? 1 : 0;
    }
  return out;
}

/** One region's coverage, or null when it needs the picture and there is none. */
export function regionCoverage(region: Record<string, unknown>, picture: FieldPicture | null, axis: Axis): Field | null {
  switch (region.kind) {
    case 'path':
      return fillPolygon(cutCorners(pointsOf(region.points), Math.round(clamp(num(region.smooth), 0, 1) * 3)));
    case 'bezier':
      return fillPolygon(bezierPolygon(region.points));
    case 'brush':
      return brushCoverage(pointsOf(region.points), num(region.radius, 0.03), axis);
    case 'marquee':
      return marqueeCoverage(region);
    case 'range':
      return picture ? rangeCoverage(region, picture) : null;
    case 'key':
      return picture ? colourCoverage([[num(region.x), num(region.y)]], num(region.tolerance, 0.2), String(region.space ?? 'color'), picture) : null;
    default:
      return picture ? colourCoverage(pointsOf(region.points), num(region.tolerance, 0.2), String(region.space ?? 'color'), picture) : null;
  }
}

/** A node's regions combined in order into a field, then polished. */
export function selectionField(regions: readonly unknown[], picture: FieldPicture | null, adjust: FieldAdjust = {}, defaultAspect = 1, frame?: { w: number; h: number }): Field {
  const axis = axisOf(frame ?? (picture ? { w: picture.w, h: picture.h } : null), defaultAspect);
  const f = new Float32Array(FIELD * FIELD);
  for (const raw of regions) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw) || (raw as { off?: unknown }).off === true) continue;
    const region = raw as Record<string, unknown>;
    const c = regionCoverage(region, picture, axis);
    if (c === null) continue;
    const op = region.op;
    for (let i = 0; i < f.length; i += 1) {
      if (op === 'replace') f[i] = c[i];
      else if (op === 'subtract') f[i] = f[i] * (1 - c[i]);
      else if (op === 'intersect') f[i] = Math.min(f[i], c[i]);
      else f[i] = Math.max(f[i], c[i]);
    }
  }
  return polished(f, adjust, axis);
}

/** Distances from every cell to the nearest cell where `inside(i)` holds (two-pass chamfer). */
function chamfer(f: Field, inside: (v: number) => boolean, axis: Axis, size: number): Float32Array {
  const d = new Float32Array(size * size);
  const big = 1e9;
  for (let i = 0; i < d.length; i += 1) d[i] = inside(f[i]) ? 0 : big;
  const dd = Math.hypot(axis.sx, axis.sy);
  for (let y = 0; y < size; y += 1)
    for (let x = 0; x < size; x += 1) {
      const i = y * size + x;
      let v = d[i];
      if (x > 0) v = Math.min(v, d[i - 1] + axis.sx);
      if (y > 0) {
        v = Math.min(v, d[i - size] + axis.sy);
        if (x > 0) v = Math.min(v, d[i - size - 1] + dd);
        if (x < size - 1) v = Math.min(v, d[i - size + 1] + dd);
      }
      d[i] = v;
    }
  for (let y = size - 1; y >= 0; y -= 1)
    for (let x = size - 1; x >= 0; x -= 1) {
      const i = y * size + x;
      let v = d[i];
      if (x < size - 1) v = Math.min(v, d[i + 1] + axis.sx);
      if (y < size - 1) {
        v = Math.min(v, d[i + size] + axis.sy);
        if (x < size - 1) v = Math.min(v, d[i + size + 1] + dd);
        if (x > 0) v = Math.min(v, d[i + size - 1] + dd);
      }
      d[i] = v;
    }
  return d;
}

/** A box blur of the field in place: horizontal radius rx, vertical ry, each pass skipped when
 * below 1, edges clamped. */
function boxBlur(f: Field, rx: number, ry: number, size: number): void {
  const tmp = new Float32Array(size);
  const pass = (r: number, get: (k: number) => number, set: (k: number, v: number) => void) => {
    for (let k = 0; k < size; k += 1) tmp[k] = get(k);
    for (let k = 0; k < size; k += 1) {
      let s = 0;
      for (let j = -r; j <= r; j += 1) s += tmp[clamp(k + j, 0, size - 1)];
      set(k, s / (2 * r + 1));
    }
  };
  if (rx >= 1) for (let y = 0; y < size; y += 1) pass(rx, (k) => f[y * size + k], (k, v) => (f[y * size + k] = v));
  if (ry >= 1) for (let x = 0; x < size; x += 1) pass(ry, (k) => f[k * size + x], (k, v) => (f[k * size + x] = v));
}

/** Grow, smooth, feather and invert applied to a field (a new field). */
export function polished(field: Field, adjust: FieldAdjust, axis: Axis, size = FIELD): Field {
  let f = Float32Array.from(field);
  const grow = num(adjust.grow);
  if (Math.abs(grow) > 0.001) {
    const toIn = chamfer(f, (v) => v >= 0.5, axis, size);
    const toOut = chamfer(f, (v) => v < 0.5, axis, size);
    const g = grow * 0.05 * size;
    const next = new Float32Array(f.length);
    for (let i = 0; i < f.length; i += 1) next[i] = 1 - smoothstep(g - 0.5, g + 0.5, toIn[i] - toOut[i]);
    f = next;
  }
  const smooth = num(adjust.smooth);
  if (smooth > 0.001) {
    const r = Math.round(smooth * 0.03 * size);
    boxBlur(f, Math.round(r / axis.sx), Math.round(r / axis.sy), size);
    for (let i = 0; i < f.length; i += 1) f[i] = f[i] >= 0.5 ? 1 : 0;
  }
  const feather = num(adjust.feather);
  if (feather > 0.001) {
    const r = Math.round(feather * 0.05 * size);
    boxBlur(f, Math.round(r / axis.sx), Math.round(r / axis.sy), size);
  }
  if (adjust.invert === true || num(adjust.invert) > 0.5) for (let i = 0; i < f.length; i += 1) f[i] = 1 - f[i];
  return f;
}
