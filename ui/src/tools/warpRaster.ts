// The warp preview's own rasteriser: the picture at rest, scaled once to the preview's size, bent
// by an offset field through a grid of triangle pairs drawn row by row (each pixel read back
// through its triangle's inverse affine map, bilinear on whole packed pixels). One pass over the
// moved cells' pixels and one upload per frame, instead of a clipped image draw per triangle.
import { affineOf } from './transformPreview';

/** The grid's corners where the field puts them, in canvas pixels: (n + 1)^2 pairs, row by row. */
export function warpLattice(offset: (u: number, v: number) => [number, number], w: number, h: number, n: number): Float64Array {
  const at = new Float64Array((n + 1) * (n + 1) * 2);
  let i = 0;
  for (let r = 0; r <= n; r += 1) {
    for (let c = 0; c <= n; c += 1) {
      const u = c / n;
      const v = r / n;
      const [dx, dy] = offset(u, v);
      const x = (u + dx) * w;
      const y = (v + dy) * h;
      // A non-finite offset leaves its corner at rest.
      at[i] = Number.isFinite(x) ? x : u * w;
      at[i + 1] = Number.isFinite(y) ? y : v * h;
      i += 2;
    }
  }
  return at;
}

/** A corner moved by less than a quarter of a canvas pixel shows no change. */
const REST_PX = 0.25;

/** The grid cells (row-major indexes) whose corners the lattice moves. */
export function movedCells(at: Float64Array, w: number, h: number, n: number): number[] {
  const still = new Uint8Array((n + 1) * (n + 1));
  for (let r = 0; r <= n; r += 1) {
    for (let c = 0; c <= n; c += 1) {
      const k = r * (n + 1) + c;
      still[k] = Math.abs(at[2 * k] - (c / n) * w) < REST_PX && Math.abs(at[2 * k + 1] - (r / n) * h) < REST_PX ? 1 : 0;
    }
  }
  const cells: number[] = [];
  for (let r = 0; r < n; r += 1) {
    for (let c = 0; c < n; c += 1) {
      const k = r * (n + 1) + c;
      if (!(still[k] && still[k + 1] && still[k + n + 1] && still[k + n + 2])) cells.push(r * n + c);
    }
  }
  return cells;
}

type Pt = readonly [number, number];

/** The pixel between a and b (packed RGBA) at t / 128 of the way, two channels per multiply
 * (the sums stay within 31 bits). */
const mix = (a: number, b: number, t: number): number => {
  const u = 128 - t;
  const rb = ((((a & 0xff00ff) * u + (b & 0xff00ff) * t) >> 7) & 0xff00ff);
  const ga = (((((a >> 8) & 0xff00ff) * u + ((b >> 8) & 0xff00ff) * t) >> 7) & 0xff00ff) << 8;
  return rb | ga;
};

/** Fills the destination triangle `d` of `out` with the pixels of `rest` its source triangle `s`
 * maps onto it (packed RGBA, bilinear in 1/128 steps). Pixel centres on an edge belong to both
 * triangles sharing it, so neighbours leave no seam. */
function fillTriangle(rest: Int32Array, out: Int32Array, w: number, h: number, s: readonly [Pt, Pt, Pt], d: readonly [Pt, Pt, Pt]): void {
  const map = affineOf([d[0], d[1], d[2]], [s[0], s[1], s[2]]);
  if (!map) return;
  const [a, b, c, dd, e, f] = map;
  // The corners top to bottom; each row's span runs between the long edge (top to bottom) and
  // the short edge beside it.
  let [t, m, u] = d;
  if (t[1] > m[1]) [t, m] = [m, t];
  if (m[1] > u[1]) [m, u] = [u, m];
  if (t[1] > m[1]) [t, m] = [m, t];
  const slope = (p: Pt, q: Pt) => (q[1] === p[1] ? 0 : (q[0] - p[0]) / (q[1] - p[1]));
  const longSlope = slope(t, u);
  const upperSlope = slope(t, m);
  const lowerSlope = slope(m, u);
  const y0 = Math.max(0, Math.ceil(t[1] - 0.5));
  const y1 = Math.min(h - 1, Math.floor(u[1] - 0.5));
  const eps = 1e-7;
  for (let py = y0; py <= y1; py += 1) {
    const yc = py + 0.5;
    const xa = t[0] + (yc - t[1]) * longSlope;
    const xb = yc < m[1] ? t[0] + (yc - t[1]) * upperSlope : m[0] + (yc - m[1]) * lowerSlope;
    const xl = xa < xb ? xa : xb;
    const xr = xa < xb ? xb : xa;
    if (xl > xr) continue;
    const x0 = Math.max(0, Math.ceil(xl - 0.5 - eps));
    const x1 = Math.min(w - 1, Math.floor(xr - 0.5 + eps));
    // The source point of the row's first pixel centre, stepped by the map's column per pixel.
    const sx0 = a * (x0 + 0.5) + c * yc + e - 0.5;
    const sy0 = b * (x0 + 0.5) + dd * yc + f - 0.5;
    const sx1 = sx0 + a * (x1 - x0);
    const sy1 = sy0 + b * (x1 - x0);
    let o = py * w + x0;
    if (Math.min(sx0, sx1) >= 0 && Math.max(sx0, sx1) < w - 1 && Math.min(sy0, sy1) >= 0 && Math.max(sy0, sy1) < h - 1) {
      // The whole run reads inside the picture: stepped in 1/65536 pixel, no clamping.
      let fx = Math.round(sx0 * 65536);
      let fy = Math.round(sy0 * 65536);
      const ax = Math.round(a * 65536);
      const by = Math.round(b * 65536);
      for (let px = x0; px <= x1; px += 1) {
        const i00 = (fy >> 16) * w + (fx >> 16);
        const tx = (fx >> 9) & 127;
        const ty = (fy >> 9) & 127;
        out[o] = mix(mix(rest[i00], rest[i00 + 1], tx), mix(rest[i00 + w], rest[i00 + w + 1], tx), ty);
        fx += ax;
        fy += by;
        o += 1;
      }
      continue;
    }
    let sx = sx0;
    let sy = sy0;
    for (let px = x0; px <= x1; px += 1) {
      const fx = sx < 0 ? 0 : sx > w - 1 ? w - 1 : sx;
      const fy = sy < 0 ? 0 : sy > h - 1 ? h - 1 : sy;
      const ix = fx | 0;
      const iy = fy | 0;
      const i00 = iy * w + ix;
      const i10 = ix < w - 1 ? i00 + 1 : i00;
      const i01 = iy < h - 1 ? i00 + w : i00;
      const i11 = ix < w - 1 ? i01 + 1 : i01;
      const tx = ((fx - ix) * 128 + 0.5) | 0;
      const ty = ((fy - iy) * 128 + 0.5) | 0;
      out[o] = mix(mix(rest[i00], rest[i10], tx), mix(rest[i01], rest[i11], tx), ty);
      sx += a;
      sy += b;
      o += 1;
    }
  }
}

/** `out` (RGBA, w x h) becomes `rest` bent by the lattice of an n x n grid: the picture at rest
 * where no corner moved, each moved cell's two triangles drawn from their rest places. Returns
 * the cells drawn. */
export function rasterWarp(rest: Uint8ClampedArray, out: Uint8ClampedArray, w: number, h: number, at: Float64Array, n: number): number {
  out.set(rest);
  const from = new Int32Array(rest.buffer, rest.byteOffset, w * h);
  const into = new Int32Array(out.buffer, out.byteOffset, w * h);
  const cells = movedCells(at, w, h, n);
  const p = (k: number): Pt => [at[2 * k], at[2 * k + 1]];
  for (const cell of cells) {
    const r = Math.floor(cell / n);
    const c = cell % n;
    const k = r * (n + 1) + c;
    const s00: Pt = [(c / n) * w, (r / n) * h];
    const s10: Pt = [((c + 1) / n) * w, (r / n) * h];
    const s01: Pt = [(c / n) * w, ((r + 1) / n) * h];
    const s11: Pt = [((c + 1) / n) * w, ((r + 1) / n) * h];
    fillTriangle(from, into, w, h, [s00, s10, s11], [p(k), p(k + 1), p(k + n + 2)]);
    fillTriangle(from, into, w, h, [s00, s11, s01], [p(k), p(k + n + 2), p(k + n + 1)]);
  }
  return cells.length;
}
