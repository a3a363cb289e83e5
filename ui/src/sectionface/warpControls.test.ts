import { beforeAll, describe, expect, it } from 'vitest';
import { controlPoint, identityMesh, readShapes, type Mesh } from '../store/branches/warps';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { installStoreSeams } from '../store/seams';
import type { Action, AppState } from '../store/state';
import { findNodeDeep } from '../graph/model';
import { amountLabel, densityAfter, largestMoveText, padScales, padTurn, pinchedMesh, pinchText, shapeTitle, twistedMesh } from './warpControls';

beforeAll(() => installStoreSeams());
const run = (s: AppState, ...actions: Action[]) => actions.reduce(reduce, s);

describe('the twist and pinch pads', () => {
  it.each([
    [37, false, 37],
    [37, true, 30],
    [-52, true, -45],
    [200, true, 195],
  ])('a turn of %d (Shift %s) shows %d', (deg, snap, want) => {
    expect(padTurn(deg, snap)).toBe(want);
  });

  it.each([
    // travel x, y (screen, y down), Shift, scales
    [50, 0, false, [2, 1]],
    [0, -50, false, [1, 2]],
    [-50, 50, false, [0.5, 0.5]],
    [25, -100, true, [4, 4]],
    [-100, 20, true, [0.25, 0.25]],
  ] as const)('a pinch of (%d, %d), Shift %s, scales by %j', (dx, dy, same, want) => {
    const [sx, sy] = padScales(dx, dy, same);
    expect([sx, sy].map((v) => +v.toFixed(9))).toEqual(want);
  });

  it('reads out as the pads show', () => {
    expect(pinchText(2, 0.5)).toBe('200% x 50%');
  });

  it('turns the picks about their mean, leaving the others; a quarter turn of two handles swaps their offsets round', () => {
    const m = identityMesh(2, 2); // 3 x 3 vertices at 0, 0.5, 1
    const picks = [3, 5]; // the middle row's ends: (0, 0.5) and (1, 0.5)
    const t = twistedMesh(m, picks, 90, 1);
    expect(t.d[3].map((v) => +v.toFixed(9))).toEqual([0.5, -0.5]);
    expect(t.d[5].map((v) => +v.toFixed(9))).toEqual([-0.5, 0.5]);
    expect(t.d.filter((_, k) => !picks.includes(k)).every(([x, y]) => x === 0 && y === 0)).toBe(true);
    expect(twistedMesh(m, [], 90, 1)).toBe(m);
  });

  it('on a grid carried by a crop, turns and scales the handles where they are drawn', () => {
    // A 2 x 2 grid bent at its centre, then cropped: its lattice takes the new frame to the grid's.
    const m: Mesh = { ...identityMesh(2, 2), lattice: [0.7, 0, 0.1, 0, 0.8, 0.05] };
    m.d[4] = [0.05, 0.02];
    const at = (mesh: Mesh, k: number) => controlPoint(mesh, k).map((v) => +v.toFixed(9));
    const half = twistedMesh(m, [3, 4], 180, 1);
    expect(at(half, 3)).toEqual(at(m, 4));
    expect(at(half, 4)).toEqual(at(m, 3));
    // A quarter turn: each drawn handle a quarter round the middle of the two, on screen.
    const [a, b] = [controlPoint(m, 3), controlPoint(m, 4)];
    const [mx, my] = [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
    const quarter = controlPoint(twistedMesh(m, [3, 4], 90, 1), 3);
    expect(quarter[0]).toBeCloseTo(mx - (a[1] - my), 9);
    expect(quarter[1]).toBeCloseTo(my + (a[0] - mx), 9);
    const mid = controlPoint(m, 4);
    const squeezed = controlPoint(pinchedMesh(m, [3, 4], 0.5, 1, 1), 3);
    const was = controlPoint(m, 3);
    expect(squeezed[0]).toBeCloseTo((was[0] + mid[0]) / 2 + (was[0] - mid[0]) / 4, 9);
    expect(squeezed[1]).toBeCloseTo(was[1], 9);
  });

  it('scales the picks about their mean, measured on screen', () => {
    const m = identityMesh(2, 2);
    const p = pinchedMesh(m, [3, 5], 0.5, 1, 1.5);
    expect(p.d[3].map((v) => +v.toFixed(9))).toEqual([0.25, 0]);
    expect(p.d[5].map((v) => +v.toFixed(9))).toEqual([-0.25, 0]);
  });
});

describe('the count fields and the readouts', () => {
  it.each([
    [4, 3, 'cols', 6, false, [6, 3]],
    [4, 3, 'cols', 6, true, [6, 5]],
    [4, 3, 'rows', 1, true, [2, 1]],
    [60, 63, 'cols', 64, true, [64, 64]],
    [4, 3, 'cols', 99, false, [64, 3]],
    [4, 3, 'rows', 0, false, [4, 1]],
  ] as const)('%d x %d, %s set to %d (linked %s) gives %j', (cols, rows, which, value, link, want) => {
    expect(densityAfter(cols, rows, which, value, link)).toEqual(want);
  });

  it('reads the largest handle move, or every handle at rest', () => {
    const m = identityMesh(1, 1);
    expect(largestMoveText(m)).toBe('Every handle at rest');
    expect(largestMoveText({ ...m, d: [[0.03, 0.04], [0, 0], [0, 0], [0, 0.01]] })).toBe('Largest handle move: 5.0% of the frame');
    // Carried by a crop to half the width, the same offsets move the picture twice as far across.
    expect(largestMoveText({ ...m, d: [[0.03, 0], [0, 0], [0, 0], [0, 0.01]], lattice: [0.5, 0, 0, 0, 1, 0] })).toBe('Largest handle move: 6.0% of the frame');
  });

  it.each([
    [{ name: '', shape: 'cross' }, 2, 'Cross 3'],
    [{ name: 'Shape 7', shape: 'ellipse' }, 0, 'Ellipse 1'],
    [{ name: 'Nose', shape: 'trapeze' }, 4, 'Nose'],
  ] as const)('a shape named %j at %d shows as %s', (sh, i, want) => {
    expect(shapeTitle({ ...readShapes(undefined)[0], ...sh } as never, i)).toBe(want);
  });

  it('names the amount row after the outline', () => {
    expect([amountLabel('cross'), amountLabel('crescent'), amountLabel('trapeze'), amountLabel('ellipse')]).toEqual(['Arm width', 'Bite', 'Taper', null]);
  });
});

describe("a Warp layer's room", () => {
  it('takes its room and edges through the layer settings', () => {
    const s = run({ ...initialState(), panelTab: 'layers' }, { type: 'art_add_layer', kind: 'warp' }, { type: 'art_fx_set', fxId: 'art_p1', param: 'room', value: 60 }, { type: 'art_fx_set', fxId: 'art_p1', param: 'edges', value: 'transparent' });
    const warp = findNodeDeep(s.nodes, 'art_p1')!;
    expect(warp.params!.room).toBe(60);
    expect(warp.textParams!.edges).toBe('transparent');
  });
});
