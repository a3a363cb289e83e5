// How the in-page transform preview draws a Finish layer while its corners are dragged, apart
// from the canvas: the layer's picture at rest is mapped onto the current quad by one affine
// transform when three corners define a map that puts the fourth within 1.5 pixels, else by a
// 24 x 24 grid of triangle pairs following the quad's projective map; the layer's blend mode
// becomes the canvas's compositing operation, and a mode the canvas cannot draw has no preview.
import { quadMap, type Quad as UnitQuad } from '../sectionface/checkerMath';
import type { Pt, Quad } from './quad';

export const AFFINE_TOLERANCE_PX = 1.5;
export const MESH_CELLS = 24;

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

export type DrawPlan = { kind: 'affine'; transform: Affine } | { kind: 'mesh'; triangles: Array<{ src: Tri; dst: Tri; transform: Affine }> };

/** How a picture of w x h pixels is drawn onto a quad (corners top-left, top-right, bottom-right,
 * bottom-left, in canvas pixels). Null for an empty picture or a quad that is not finite. */
export function drawPlan(w: number, h: number, quad: Quad): DrawPlan | null {
  if (!(w > 0 && h > 0) || !quad.every(([x, y]) => Number.isFinite(x) && Number.isFinite(y))) return null;
  const rest: Quad = [[0, 0], [w, 0], [w, h], [0, h]];
  const whole = affineOf([rest[0], rest[1], rest[3]], [quad[0], quad[1], quad[3]]);
  if (whole) {
    const [x, y] = applyAffine(whole, rest[2]);
    if (Math.hypot(x - quad[2][0], y - quad[2][1]) <= AFFINE_TOLERANCE_PX) return { kind: 'affine', transform: whole };
  }
  const map = quadMap(quad.map(([x, y]) => [x, y]) as UnitQuad);
  const n = MESH_CELLS;
  const grid: Pt[][] = [];
  for (let j = 0; j <= n; j += 1) {
    const row: Pt[] = [];
    for (let i = 0; i <= n; i += 1) row.push(map(i / n, j / n));
    grid.push(row);
  }
  const at = (i: number, j: number): Pt => [(i / n) * w, (j / n) * h];
  const triangles: Array<{ src: Tri; dst: Tri; transform: Affine }> = [];
  for (let j = 0; j < n; j += 1) {
    for (let i = 0; i < n; i += 1) {
      for (const [src, dst] of [
        [[at(i, j), at(i + 1, j), at(i, j + 1)], [grid[j][i], grid[j][i + 1], grid[j + 1][i]]],
        [[at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)], [grid[j][i + 1], grid[j + 1][i + 1], grid[j + 1][i]]],
      ] as Array<[Tri, Tri]>) {
        const transform = affineOf(src, dst);
        if (transform) triangles.push({ src, dst, transform });
      }
    }
  }
  return { kind: 'mesh', triangles };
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
};
export const blendOperation = (mode: string | undefined): GlobalCompositeOperation | null => OPERATIONS[mode ?? 'normal'] ?? null;

/** Whether the layer is drawn straight over the backdrop (normal at full opacity). */
export const drawnDirectly = (mode: string | undefined, opacity: number) => (mode ?? 'normal') === 'normal' && opacity >= 100;
