import { beforeAll, describe, expect, it } from 'vitest';
import { controlPoint, defaultDensity, draggedMesh, dragWeights, identityMesh, meshDisplacement, meshFields, meshOf, meshPointUnder, meshSourceOf, offsetAt, readMesh, readShapes, type Mesh } from './branches/warps';
import { initialState } from './initial';
import { reduce } from './pipeline';
import { installStoreSeams } from './seams';
import type { Action, AppState } from './state';

beforeAll(() => installStoreSeams());

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const grid = (s: AppState) => s.nodes.find((n) => n.type === 'tervix.grid_warp');
const node = (mesh: Mesh) => ({ id: 'g', type: 'tervix.grid_warp', ...meshFields(mesh) });

describe('mesh texts', () => {
  it('write and read back the same mesh', () => {
    const m = identityMesh(4, 3);
    m.d[6] = [0.1, -0.05];
    m.us = [0, 0.2, 0.5, 0.7, 1];
    expect(readMesh(node(m))).toEqual(m);
  });

  it.each([
    ['a mesh text that does not parse', { mesh: '[1,2', cols_u: '', rows_v: '' }],
    ['a mesh of the wrong length', { mesh: '[0.1,0.1]', cols_u: '', rows_v: '' }],
    ['lines that do not run from 0 to 1', { mesh: '[]', cols_u: '[0,0.5,0.4,0.8,1]', rows_v: '[0.1,0.3,0.6,1]' }],
    ['a text past the size bound', { mesh: `[${'0,'.repeat(600000)}0]`, cols_u: '', rows_v: '' }],
  ])('%s reads as uniform lines and zero offsets', (_name, textParams) => {
    expect(readMesh({ id: 'g', type: 'tervix.grid_warp', params: { cols: 4, rows: 3 }, textParams })).toEqual(identityMesh(4, 3));
  });

  it('a mesh from outside is bounded to 64 x 64 cells and loses its non-finite offsets', () => {
    const m = meshOf({ cols: 500, rows: 2, d: [[Number.NaN, 1], [0.5, 0.25]] })!;
    expect([m.cols, m.rows]).toEqual([64, 2]);
    expect(m.d[0]).toEqual([0, 0]);
    expect(m.d[1]).toEqual([0.5, 0.25]);
    expect(meshOf({ cols: 'x', rows: 3 })).toBeNull();
  });

  it.each([
    [1.5, [4, 3]],
    [0.75, [3, 4]],
    [1, [3, 3]],
  ])('a new grid on a frame of aspect %s is %j', (aspect, want) => {
    expect(defaultDensity(aspect)).toEqual(want);
  });
});

describe('evaluation and drags', () => {
  it('the offset at a vertex is its own, and between vertices it blends', () => {
    const m = identityMesh(4, 3);
    m.d[1 * 5 + 2] = [0.1, 0];
    expect(offsetAt(m, 0.5, 1 / 3)[0]).toBeCloseTo(0.1, 12);
    const half = offsetAt(m, 0.625, 1 / 3)[0];
    expect(half).toBeGreaterThan(0);
    expect(half).toBeLessThan(0.1);
    expect(offsetAt(m, 0, 0)).toEqual([0, 0]);
  });

  it('influence 0 moves only the picks; influence 2 fades over two steps', () => {
    const m = identityMesh(4, 3);
    const only = draggedMesh(m, dragWeights(m, [7], 0), 0.1, 0);
    expect(only.d.filter(([dx]) => dx !== 0).length).toBe(1);
    const w = dragWeights(m, [7], 2);
    expect(w[7]).toBe(1);
    expect(w[8]).toBeCloseTo(0.75, 12);
    expect(w[9]).toBeCloseTo(0.25, 12);
    expect(w[4]).toBe(0);
  });
});

describe('a bent grid after the frame changes', () => {
  /** A 4 x 3 grid bent at one inner vertex, stored, then the photograph cropped off-centre. */
  function cropped(): { before: Mesh; after: Mesh } {
    const m = identityMesh(4, 3);
    m.d[1 * 5 + 1] = [0.06, -0.04];
    const s0 = run({ ...initialState(), sourceSizes: { [initialState().activeImage]: { w: 600, h: 400 } } }, { type: 'grid_warp_mesh', mesh: m });
    const s1 = reduce(s0, { type: 'set_params', id: 'crop', values: { crop_x: 0.1, crop_y: 0.05, crop_w: 0.6, crop_h: 0.8 } });
    return { before: readMesh(grid(s0)), after: readMesh(grid(s1)) };
  }
  // Old frame fractions to new ones for that crop.
  const toNew = ([x, y]: readonly [number, number]): [number, number] => [(x - 0.1) / 0.6, (y - 0.05) / 0.8];

  it('keeps its bent vertex and its field on the same spot of the picture', () => {
    const { before, after } = cropped();
    expect(after.lattice).not.toBeNull();
    const [x, y] = toNew(controlPoint(before, 6));
    const [ax, ay] = controlPoint(after, 6);
    expect(ax).toBeCloseTo(x, 9);
    expect(ay).toBeCloseTo(y, 9);
    // The field, in new fractions, is the old field carried by the crop's scale.
    for (const p of [[0.3, 0.35], [0.25, 0.4], [0.5, 0.6]] as const) {
      const d = meshDisplacement(before, p[0], p[1]);
      const [nx, ny] = toNew(p);
      const e = meshDisplacement(after, nx, ny);
      expect(e[0]).toBeCloseTo(d[0] / 0.6, 9);
      expect(e[1]).toBeCloseTo(d[1] / 0.8, 9);
    }
  });

  it('a drag moves a vertex by the move of the pointer on the picture', () => {
    const { after } = cropped();
    const was = controlPoint(after, 6);
    const now = controlPoint(draggedMesh(after, dragWeights(after, [6], 0), 0.02, 0.01), 6);
    expect(now[0] - was[0]).toBeCloseTo(0.02, 12);
    expect(now[1] - was[1]).toBeCloseTo(0.01, 12);
  });
});

describe('what lies under a point of the warped picture', () => {
  const bent = () => {
    const m = identityMesh(4, 3);
    m.d[6] = [0.08, 0.05];
    m.d[7] = [-0.04, 0.03];
    return m;
  };

  it.each([
    [0.33, 0.37],
    [0.5, 0.4],
    [0.26, 0.3],
    [0.9, 0.9],
  ])('the source of (%s, %s) is warped back onto it', (x, y) => {
    const m = bent();
    const [sx, sy] = meshSourceOf(m, x, y);
    const d = meshDisplacement(m, sx, sy);
    expect(Math.hypot(sx + d[0] - x, sy + d[1] - y)).toBeLessThan(1e-6);
  });

  it('the displaced spot of a bent vertex lies over its grid crossing', () => {
    const m = bent();
    const [u, v] = meshPointUnder(m, ...controlPoint(m, 6));
    expect(u).toBeCloseTo(0.25, 6);
    expect(v).toBeCloseTo(1 / 3, 6);
  });
});

describe('grid warp actions', () => {
  it('storing a dragged mesh creates the grid warp, on, as one undo step', () => {
    const start = initialState();
    const m = identityMesh(4, 3);
    m.d[7] = [0.05, 0];
    const s = reduce(start, { type: 'grid_warp_mesh', mesh: m });
    expect(grid(s)?.enabled).not.toBe(false);
    expect(readMesh(grid(s)).d[7]).toEqual([0.05, 0]);
    expect(s.undoStack.length).toBe(start.undoStack.length + 1);
    expect(grid(reduce(s, { type: 'undo' }))).toBeUndefined();
  });

  it('a line at 0.5 cannot be added twice; the 65th column cannot be added', () => {
    const s = run(initialState(), { type: 'grid_warp_density', cols: 3, rows: 3 }, { type: 'grid_warp_line', axis: 'col', at: 0.5 });
    expect(readMesh(grid(s)).cols).toBe(4);
    expect(reduce(s, { type: 'grid_warp_line', axis: 'col', at: 0.5 })).toBe(s);
    const full = run(initialState(), { type: 'grid_warp_density', cols: 64, rows: 3 });
    expect(reduce(full, { type: 'grid_warp_line', axis: 'col', at: 0.501 })).toBe(full);
  });

  it('a new density keeps the warp where it was', () => {
    const m = identityMesh(2, 2);
    m.d[4] = [0.1, 0];
    const s = run(initialState(), { type: 'grid_warp_mesh', mesh: m }, { type: 'grid_warp_density', cols: 4, rows: 4 });
    const back = readMesh(grid(s));
    expect([back.cols, back.rows]).toEqual([4, 4]);
    expect(offsetAt(back, 0.5, 0.5)[0]).toBeCloseTo(0.1, 6);
  });

  it('grow gains the 4-neighbours; shrink keeps the points whose four neighbours are picked', () => {
    let s = run(initialState(), { type: 'grid_warp_density', cols: 4, rows: 3 }, { type: 'grid_warp_select', ids: [7], mode: 'set' }, { type: 'grid_warp_grow' });
    expect(s.gridWarp.selected).toEqual([2, 6, 7, 8, 12]);
    s = reduce(s, { type: 'grid_warp_shrink' });
    expect(s.gridWarp.selected).toEqual([7]);
  });

  it('a named target that does not exist does nothing; a reset of a mesh at rest does nothing', () => {
    const s = initialState();
    expect(reduce(s, { type: 'grid_warp_mesh', mesh: identityMesh(4, 3), target: 'nope' })).toBe(s);
    expect(reduce(s, { type: 'grid_warp_reset' })).toBe(s);
  });

  it('influence is rounded into 0..8', () => {
    expect(reduce(initialState(), { type: 'set_grid_warp_ui', influence: 11.2 }).gridWarp.influence).toBe(8);
  });
});

describe('shape warp actions', () => {
  const shapeNode = (s: AppState) => s.nodes.find((n) => n.type === 'tervix.shape_warp');
  const shapes = (s: AppState) => readShapes(shapeNode(s));

  it('adding a shape without a Shape Warp node creates the node, on; removing the last shape keeps it', () => {
    const s = reduce(initialState(), { type: 'shape_warp_add' });
    expect(shapeNode(s)?.enabled).not.toBe(false);
    expect(shapes(s).map((sh) => sh.id)).toEqual(['shape_1']);
    expect(s.shapeWarp).toEqual({ selected: 'shape_1', mode: 'position' });
    const gone = reduce(s, { type: 'shape_warp_remove', id: 'shape_1' });
    expect(shapeNode(gone)).toBeDefined();
    expect(shapes(gone)).toEqual([]);
    expect(gone.shapeWarp.selected).toBeNull();
  });

  it('a patch takes either spelling and clamps; its non-finite numbers are dropped', () => {
    const s = run(initialState(), { type: 'shape_warp_add' }, { type: 'shape_warp_set', id: 'shape_1', patch: { dx: 0.1, scaleY: 0.001, shapeAmount: 4, aspect: 50 } });
    expect(shapes(s)[0]).toMatchObject({ dx: 0.1, scale_y: 0.01, shape_amount: 1, aspect: 10, radius: 0.25 });
    expect(shapeNode(s)?.enabled).not.toBe(false);
    expect(reduce(s, { type: 'shape_warp_set', id: 'shape_1', patch: { radius: Number.NaN } })).toBe(s);
    expect(shapes(reduce(s, { type: 'shape_warp_set', id: 'shape_1', patch: { radius: Number.NaN, dy: 0.2 } }))[0]).toMatchObject({ dx: 0.1, dy: 0.2, radius: 0.25 });
  });

  it('a patch that changes nothing, or names no shape, does nothing; a reset puts the moves back', () => {
    const s = run(initialState(), { type: 'shape_warp_add' }, { type: 'shape_warp_set', id: 'shape_1', patch: { angle: 30 } });
    expect(reduce(s, { type: 'shape_warp_set', id: 'shape_1', patch: { angle: 30 } })).toBe(s);
    expect(reduce(s, { type: 'shape_warp_set', id: 'nope', patch: { angle: 3 } })).toBe(s);
    expect(shapes(reduce(s, { type: 'shape_warp_reset' }))[0].angle).toBe(0);
  });

  it.each([
    ['a text that does not parse', '[{'],
    ['a list past 256 shapes', JSON.stringify(Array.from({ length: 300 }, () => ({})))],
    ['repeated ids and unknown outlines', JSON.stringify([{ id: 'a', shape: 'star' }, { id: 'a' }, {}])],
  ])('%s reads bounded and clean', (_name, text) => {
    const read = readShapes({ id: 'sw', type: 'tervix.shape_warp', textParams: { shapes: text } });
    expect(read.length).toBeLessThanOrEqual(256);
    expect(new Set(read.map((sh) => sh.id)).size).toBe(read.length);
    for (const sh of read) expect(['ellipse', 'rectangle', 'triangle', 'crescent', 'trapeze', 'cross', 'semicircle']).toContain(sh.shape);
  });
});
