// The transform preview's drawing plan: an affine map when the quad is a parallelogram (to within
// 1.5 pixels), else a mesh that follows the perspective to within half a pixel in as few cells as
// that takes (at most 24 x 24); blend modes the canvas draws.
import { describe, expect, it } from 'vitest';
import type { Pt, Quad } from './quad';
import { quadMap, type Quad as UnitQuad } from '../sectionface/checkerMath';
import { affineOf, applyAffine, blendOperation, drawnDirectly, drawPlan, grownTriangle, maskToAlpha, meshBetween, MESH_CELLS, MESH_TOLERANCE_PX, type MeshTriangle, paddedQuad, type Tri, planBetween, rectQuad } from './transformPreview';

const near = (a: Pt, b: Pt, tol = 1e-6) => Math.hypot(a[0] - b[0], a[1] - b[1]) <= tol;

describe('transform preview plan', () => {
  it('the affine map of three points takes each onto its target', () => {
    const m = affineOf([[0, 0], [10, 0], [0, 5]], [[3, 4], [13, 9], [1, 14]])!;
    expect(near(applyAffine(m, [0, 0]), [3, 4])).toBe(true);
    expect(near(applyAffine(m, [10, 0]), [13, 9])).toBe(true);
    expect(near(applyAffine(m, [0, 5]), [1, 14])).toBe(true);
    expect(affineOf([[0, 0], [1, 1], [2, 2]], [[0, 0], [1, 0], [0, 1]])).toBeNull();
  });

  const w = 400;
  const h = 300;
  it.each<[string, Quad, 'affine' | 'mesh']>([
    ['at rest', [[0, 0], [400, 0], [400, 300], [0, 300]], 'affine'],
    ['moved and scaled', [[50, 20], [250, 20], [250, 170], [50, 170]], 'affine'],
    ['turned 30 degrees', [[0, 0], [346.41, 200], [196.41, 459.81], [-150, 259.81]], 'affine'],
    ['a skew (still a parallelogram)', [[0, 0], [400, 0], [480, 300], [80, 300]], 'affine'],
    ['the fourth corner 1 pixel off', [[0, 0], [400, 0], [401, 300], [0, 300]], 'affine'],
    ['the fourth corner 2 pixels off', [[0, 0], [400, 0], [402, 300], [0, 300]], 'mesh'],
    ['a perspective pinch', [[60, 0], [340, 0], [400, 300], [0, 300]], 'mesh'],
  ])('%s: %s', (_, quad, kind) => {
    expect(drawPlan(w, h, quad)!.kind).toBe(kind);
  });

  it('the mesh is n x n cells of two triangles, each mapping its source corners onto the quad', () => {
    const quad: Quad = [[60, 0], [340, 0], [400, 300], [0, 300]];
    const plan = drawPlan(w, h, quad)!;
    if (plan.kind !== 'mesh') throw new Error('a mesh');
    expect(plan.triangles).toHaveLength(plan.cells * plan.cells * 2);
    for (const t of plan.triangles) for (let k = 0; k < 3; k += 1) expect(near(applyAffine(t.transform, t.src[k]), t.dst[k], 1e-6)).toBe(true);
    // The picture's corners land on the quad's.
    const all = plan.triangles.flatMap((t) => t.src.map((s, k) => [s, t.dst[k]] as const));
    const corner = (s: Pt) => all.find(([x]) => near(x, s))![1];
    expect(near(corner([0, 0]), quad[0], 1e-6) && near(corner([w, 0]), quad[1], 1e-6) && near(corner([w, h]), quad[2], 1e-6) && near(corner([0, h]), quad[3], 1e-6)).toBe(true);
  });

  // The farthest any point of the picture lands from where the quad's projective map puts it,
  // sampled finely inside every triangle.
  const strayOf = (triangles: readonly MeshTriangle[], pw: number, ph: number, quad: Quad) => {
    const map = quadMap(quad.map(([x, y]) => [x, y]) as UnitQuad);
    let worst = 0;
    const steps = 8;
    for (const t of triangles) {
      for (let i = 0; i <= steps; i += 1) {
        for (let j = 0; i + j <= steps; j += 1) {
          const [a, b, c] = [i / steps, j / steps, (steps - i - j) / steps];
          const s: Pt = [a * t.src[0][0] + b * t.src[1][0] + c * t.src[2][0], a * t.src[0][1] + b * t.src[1][1] + c * t.src[2][1]];
          const [x, y] = applyAffine(t.transform, s);
          const [tx, ty] = map(s[0] / pw, s[1] / ph);
          worst = Math.max(worst, Math.hypot(x - tx, y - ty));
        }
      }
    }
    return worst;
  };

  it.each<[string, number, number, Quad, number, number]>([
    ['the fourth corner 2 pixels off', 400, 300, [[0, 0], [400, 0], [402, 300], [0, 300]], 1, 2],
    ['a perspective pinch', 400, 300, [[60, 0], [340, 0], [400, 300], [0, 300]], 3, 12],
    ['a layer one corner of which is dragged 150 pixels in', 500, 333, [[150, 0], [500, 0], [500, 333], [0, 333]], 8, 20],
    ['a strong perspective', 1200, 800, [[590, 0], [610, 0], [1200, 800], [0, 800]], MESH_CELLS, MESH_CELLS],
  ])('%s: %d x %d onto the quad takes only the cells its perspective needs', (_, pw, ph, quad, fewest, most) => {
    const plan = drawPlan(pw, ph, quad)!;
    if (plan.kind !== 'mesh') throw new Error('a mesh');
    expect(plan.cells).toBeGreaterThanOrEqual(fewest);
    expect(plan.cells).toBeLessThanOrEqual(most);
    // Within half a pixel everywhere (a little more for the finer sampling), and no fewer cells would do.
    if (plan.cells < MESH_CELLS) expect(strayOf(plan.triangles, pw, ph, quad)).toBeLessThanOrEqual(MESH_TOLERANCE_PX * 1.1);
    if (plan.cells > 1) expect(strayOf(meshBetween(rectQuad(0, 0, pw, ph), quad, plan.cells - 1), pw, ph, quad)).toBeGreaterThan(MESH_TOLERANCE_PX);
  });

  it.each<[number, number, Quad]>([
    [0, 300, [[0, 0], [1, 0], [1, 1], [0, 1]]],
    [400, 300, [[0, 0], [Number.NaN, 0], [1, 1], [0, 1]]],
  ])('nothing to draw for a %d x %d picture or a broken quad', (pw, ph, quad) => expect(drawPlan(pw, ph, quad)).toBeNull());

  it.each<[string | undefined, GlobalCompositeOperation | null]>([
    [undefined, 'source-over'],
    ['normal', 'source-over'],
    ['multiply', 'multiply'],
    ['add', 'lighter'],
    ['soft_light', 'soft-light'],
    ['color_burn', 'color-burn'],
    ['color_dodge', 'color-dodge'],
    ['difference', 'difference'],
    ['luminosity', 'luminosity'],
    ['vivid_light', null],
    ['linear_light', null],
  ])('blend mode %s draws with %s', (mode, op) => expect(blendOperation(mode)).toBe(op));

  it('only normal at full opacity is drawn straight over', () => {
    expect([drawnDirectly('normal', 100), drawnDirectly('normal', 60), drawnDirectly('screen', 100)]).toEqual([true, false, false]);
  });

  it('between two quads: the rest box onto a moved box is one affine map; onto a pinched quad a mesh whose corners meet', () => {
    const box = rectQuad(100, 50, 200, 100);
    const moved = planBetween(box, rectQuad(10, 20, 400, 200))!;
    expect(moved.kind).toBe('affine');
    if (moved.kind === 'affine') expect(near(applyAffine(moved.transform, [300, 150]), [410, 220])).toBe(true);
    const pinched: Quad = [[120, 40], [280, 40], [320, 180], [80, 180]];
    const plan = planBetween(box, pinched)!;
    if (plan.kind !== 'mesh') throw new Error('a mesh');
    const all = plan.triangles.flatMap((t) => t.src.map((p, k) => [p, t.dst[k]] as const));
    box.forEach((c, i) => expect(near(all.find(([p]) => near(p, c))![1], pinched[i], 1e-6)).toBe(true));
    expect(planBetween([[0, 0], [1, 1], [2, 2], [3, 3]], box)).toBeNull();
  });

  it('padding grows a quad along its own map: a box by its width and height, a pinched quad through its perspective', () => {
    expect(paddedQuad(rectQuad(100, 50, 200, 100), 0.1, 0.2)).toEqual([[80, 30], [320, 30], [320, 170], [80, 170]]);
    const pinched: Quad = [[120, 40], [280, 40], [320, 180], [80, 180]];
    expect(paddedQuad(pinched, 0, 0)).toBe(pinched);
    const grown = paddedQuad(pinched, 0.25, 0.25);
    // The grown corners lie on the lines of the quad's diagonals, outside it.
    expect(grown[0][0]).toBeLessThan(pinched[0][0]);
    expect(grown[2][1]).toBeGreaterThan(pinched[2][1]);
    const along = (a: Pt, b: Pt, p: Pt) => Math.abs((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]));
    expect(along(pinched[0], pinched[2], grown[0])).toBeLessThan(1e-6);
  });

  it('a rendered mask becomes coverage: alpha from red, colour black', () => {
    const px = new Uint8ClampedArray([255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0, 255]);
    maskToAlpha(px);
    expect([...px]).toEqual([0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 0]);
  });

  it('a grown triangle has each edge moved out by the growth; a sliver\'s corners move at most four times it', () => {
    const t: Tri = [[0, 0], [30, 0], [0, 40]];
    const g = grownTriangle(t, 1);
    // Both grown ends of each edge lie the growth away from the edge's line.
    const gap = (p: Pt, q: Pt, x: Pt) => Math.abs((x[0] - p[0]) * (p[1] - q[1]) + (x[1] - p[1]) * (q[0] - p[0])) / Math.hypot(q[0] - p[0], q[1] - p[1]);
    for (let i = 0; i < 3; i += 1) {
      const [p, q] = [t[i], t[(i + 1) % 3]];
      expect(gap(p, q, g[i])).toBeCloseTo(1, 6);
      expect(gap(p, q, g[(i + 1) % 3])).toBeCloseTo(1, 6);
    }
    const sliver: Tri = [[0, 0], [100, 0], [50, 0.01]];
    grownTriangle(sliver, 1).forEach((p, i) => expect(Math.hypot(p[0] - sliver[i][0], p[1] - sliver[i][1])).toBeLessThanOrEqual(4 + 1e-9));
    const flat: Tri = [[0, 0], [1, 1], [2, 2]];
    expect(grownTriangle(flat, 1)).toBe(flat);
  });
});
