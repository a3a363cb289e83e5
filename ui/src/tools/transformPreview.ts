// How the in-page transform preview draws a Finish layer while its corners are dragged, apart
// from the canvas: the layer's picture at rest is mapped onto the current quad by one affine
// transform when three corners define a map that puts the fourth within 1.5 pixels, else by a
// grid of triangle pairs following the quad's projective map, with as many cells as keep every
// triangle within half a pixel of that map (at most 24 x 24); the layer's blend mode becomes the
// canvas's compositing operation, and a mode the canvas cannot draw has no preview.
import { quadMap, type Quad as UnitQuad } from '../sectionface/checkerMath';
import type { Pt, Quad } from './quad';

export const AFFINE_TOLERANCE_PX = 1.5;
/** The most cells a mesh has along each side. */
export const MESH_CELLS = 24;
/** How far, in canvas pixels, a mesh's triangles may stray from the projective map. */
export const MESH_TOLERANCE_PX = 0.5;

/** A canvas transform in setTransform's order: x' = a x + c y + e, y' = b x + d y + f. */
export type Affine = readonly [number, number, number, number, number, number];
export type Tri = readonly [Pt, Pt, Pt];

/** The affine map that takes the three source points onto the three target points; null when the
 * source points lie on one line. */
export function affineOf(src: Tri, dst: Tri): Affine | null {
  const [[x0, y0], [x1, y1], [x2, y2]] = src;
  const det = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (!Number.isFinite(det) || Math.abs(det) < 1e-12) return null;
  const solve = (t0: number, t1: number, t2: number): [number, number, number] => {
    const p = ((t1 - t0) * (y2 - y0) - (t2 - t0) * (y1 - y0)) / det;
    const q = ((x1 - x0) * (t2 - t0) - (x2 - x0) * (t1 - t0)) / det;
    return [p, q, t0 - p * x0 - q * y0];
  };
  const [a, c, e] = solve(dst[0][0], dst[1][0], dst[2][0]);
  const [b, d, f] = solve(dst[0][1], dst[1][1], dst[2][1]);
  return [a, b, c, d, e, f];
}

export const applyAffine = (m: Affine, [x, y]: Pt): Pt => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

/** One triangle of a mesh: where it lies in the picture and on the canvas, the map between the
 * two, and the corners of the unit square it covers. */
export type MeshTriangle = { src: Tri; dst: Tri; transform: Affine; unit: Tri };
export type DrawPlan = { kind: 'affine'; transform: Affine } | { kind: 'mesh'; cells: number; triangles: MeshTriangle[] };

type UnitMap = (u: number, v: number) => Pt;
const unitMapOf = (q: Quad): UnitMap => quadMap(q.map(([x, y]) => [x, y]) as UnitQuad);

/** The two triangles of each of the n x n cells between the grids of `from` and `to`. */
export const meshBetween = (from: Quad, to: Quad, n: number): MeshTriangle[] => meshOf(unitMapOf(from), unitMapOf(to), n);

function meshOf(from: UnitMap, to: UnitMap, n: number): MeshTriangle[] {
  const gridOf = (map: UnitMap): Pt[][] => {
    const rows: Pt[][] = [];
    for (let j = 0; j <= n; j += 1) {
      const row: Pt[] = [];
      for (let i = 0; i <= n; i += 1) row.push(map(i / n, j / n));
      rows.push(row);
    }
    return rows;
  };
  const src = gridOf(from);
  const dst = gridOf(to);
  const triangles: MeshTriangle[] = [];
  for (let j = 0; j < n; j += 1) {
    for (let i = 0; i < n; i += 1) {
      for (const corners of [
        [[i, j], [i + 1, j], [i, j + 1]],
        [[i + 1, j], [i + 1, j + 1], [i, j + 1]],
      ] as Array<Array<[number, number]>>) {
        const pick = (grid: Pt[][]) => corners.map(([ci, cj]) => grid[cj][ci]) as unknown as Tri;
        const s = pick(src);
        const d = pick(dst);
        const transform = affineOf(s, d);
        if (transform) triangles.push({ src: s, dst: d, transform, unit: corners.map(([ci, cj]) => [ci / n, cj / n]) as unknown as Tri });
      }
    }
  }
  return triangles;
}

/** The farthest, in target pixels, that a triangle's affine map puts a point of its picture from
 * where the projective map puts it, sampled at the middles of its edges and at its centre (where
 * the two part most, the corners being exact). */
function meshError(from: UnitMap, to: UnitMap, triangles: readonly MeshTriangle[]): number {
  let worst = 0;
  for (const t of triangles) {
    const [a, b, c] = t.unit;
    for (const [u, v] of [
      [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2],
      [(b[0] + c[0]) / 2, (b[1] + c[1]) / 2],
      [(c[0] + a[0]) / 2, (c[1] + a[1]) / 2],
      [(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3],
    ]) {
      const [x, y] = applyAffine(t.transform, from(u, v));
      const [tx, ty] = to(u, v);
      worst = Math.max(worst, Math.hypot(x - tx, y - ty));
    }
  }
  return worst;
}

/** How the picture inside the quad `from` is drawn onto the quad `to` (corners top-left,
 * top-right, bottom-right, bottom-left, in canvas pixels): one affine map when the map that takes
 * three corners across puts the fourth within 1.5 pixels of its place, else a mesh of triangle
 * pairs along the projective map between the two, with the fewest cells (at most 24 x 24) that
 * keep it within half a pixel of that map. Null when a quad is not finite or `from` is flat. */
export function planBetween(from: Quad, to: Quad): DrawPlan | null {
  const finite = (q: Quad) => q.every(([x, y]) => Number.isFinite(x) && Number.isFinite(y));
  if (!finite(from) || !finite(to)) return null;
  const whole = affineOf([from[0], from[1], from[3]], [to[0], to[1], to[3]]);
  if (!whole) return null;
  const [x, y] = applyAffine(whole, from[2]);
  if (Math.hypot(x - to[2][0], y - to[2][1]) <= AFFINE_TOLERANCE_PX) return { kind: 'affine', transform: whole };
  // The fewest cells that keep the drawing within half a pixel of the projective map: a quad
  // barely out of true is drawn by a few triangles, a strong perspective by up to 24 x 24. A
  // triangle strays by about the square of its size, so a coarse mesh's error says where to look
  // and a step or two either side settles it.
  const fromMap = unitMapOf(from);
  const toMap = unitMapOf(to);
  const meshes = new Map<number, { triangles: MeshTriangle[]; fits: boolean }>();
  const meshAt = (n: number) => {
    let m = meshes.get(n);
    if (!m) {
      const triangles = meshOf(fromMap, toMap, n);
      m = { triangles, fits: meshError(fromMap, toMap, triangles) <= MESH_TOLERANCE_PX };
      meshes.set(n, m);
    }
    return m;
  };
  const probe = 4;
  const probeMesh = meshAt(probe);
  const guess = Math.ceil(probe * Math.sqrt(meshError(fromMap, toMap, probeMesh.triangles) / MESH_TOLERANCE_PX));
  let n = Math.min(MESH_CELLS, Math.max(1, guess));
  while (n < MESH_CELLS && !meshAt(n).fits) n += 1;
  while (n > 1 && meshAt(n - 1).fits) n -= 1;
  return { kind: 'mesh', cells: n, triangles: meshAt(n).triangles };
}

/** The quad of a w x h rectangle at (x, y). */
export const rectQuad = (x: number, y: number, w: number, h: number): Quad => [[x, y], [x + w, y], [x + w, y + h], [x, y + h]];

/** How a picture of w x h pixels is drawn onto a quad in canvas pixels. Null for an empty picture
 * or a quad that is not finite. */
export function drawPlan(w: number, h: number, quad: Quad): DrawPlan | null {
  if (!(w > 0 && h > 0)) return null;
  return planBetween(rectQuad(0, 0, w, h), quad);
}

/** The quad grown by `fx` of its width on the left and right and `fy` of its height above and
 * below, along its own projective map (how a layer's padding follows its corners). */
export function paddedQuad(q: Quad, fx: number, fy: number): Quad {
  if (fx === 0 && fy === 0) return q;
  const map = unitMapOf(q);
  return [map(-fx, -fy), map(1 + fx, -fy), map(1 + fx, 1 + fy), map(-fx, 1 + fy)];
}

/** The canvas's compositing operation for each blend mode it can draw; the light modes it has no
 * operation for leave the preview to the engine. */
const OPERATIONS: Readonly<Record<string, GlobalCompositeOperation>> = {
  normal: 'source-over',
  multiply: 'multiply',
  screen: 'screen',
  add: 'lighter',
  overlay: 'overlay',
  soft_light: 'soft-light',
  hard_light: 'hard-light',
  darken: 'darken',
  lighten: 'lighten',
  difference: 'difference',
  exclusion: 'exclusion',
  color_burn: 'color-burn',
  color_dodge: 'color-dodge',
  hue: 'hue',
  saturation: 'saturation',
  color: 'color',
  luminosity: 'luminosity',
};
export const blendOperation = (mode: string | undefined): GlobalCompositeOperation | null => OPERATIONS[mode ?? 'normal'] ?? null;

/** Whether the layer is drawn straight over the backdrop (normal at full opacity). */
export const drawnDirectly = (mode: string | undefined, opacity: number) => (mode ?? 'normal') === 'normal' && opacity >= 100;

/** A rendered mask's pixels turned into coverage, in place: each pixel's alpha becomes its red
 * value and its colour black, so drawing it "destination-in" multiplies a picture's alpha by the
 * mask. */
export function maskToAlpha(rgba: Uint8ClampedArray): void {
  for (let i = 0; i + 3 < rgba.length; i += 4) {
    rgba[i + 3] = rgba[i];
    rgba[i] = 0;
    rgba[i + 1] = 0;
    rgba[i + 2] = 0;
  }
}

/** A triangle with each edge moved `grow` outward along its normal (scaled about its incentre),
 * each corner moving at most 4 x `grow`, so that neighbouring clipped triangles overlap instead of
 * leaving a seam of half-covered pixels between them. */
export function grownTriangle(t: Tri, grow: number): Tri {
  const [a, b, c] = t;
  const la = Math.hypot(b[0] - c[0], b[1] - c[1]);
  const lb = Math.hypot(c[0] - a[0], c[1] - a[1]);
  const lc = Math.hypot(a[0] - b[0], a[1] - b[1]);
  const p = la + lb + lc;
  const area = Math.abs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
  if (!(p > 0) || !(area > 0)) return t;
  const centre: Pt = [(la * a[0] + lb * b[0] + lc * c[0]) / p, (la * a[1] + lb * b[1] + lc * c[1]) / p];
  const r = (2 * area) / p;
  const k = (r + grow) / r;
  return t.map(([x, y]) => {
    const dx = (x - centre[0]) * (k - 1);
    const dy = (y - centre[1]) * (k - 1);
    const d = Math.hypot(dx, dy);
    const cap = d > 4 * grow ? (4 * grow) / d : 1;
    return [x + dx * cap, y + dy * cap] as Pt;
  }) as unknown as Tri;
}

/** Draws the part `box` ([x, y, w, h] in source pixels) of a picture through an affine map,
 * clipped to the destination triangle grown by `grow` pixels (so that neighbouring triangles
 * leave no seam). */
export function drawTriangle(g: CanvasRenderingContext2D, img: CanvasImageSource, transform: Affine, dst: Tri, box: readonly [number, number, number, number], grow = 0.75): void {
  g.save();
  g.beginPath();
  grownTriangle(dst, grow).forEach(([px, py], i) => (i === 0 ? g.moveTo(px, py) : g.lineTo(px, py)));
  g.closePath();
  g.clip();
  g.setTransform(...transform);
  g.drawImage(img, box[0], box[1], box[2], box[3], box[0], box[1], box[2], box[3]);
  g.restore();
}
