import { describe, expect, it } from 'vitest';
import { readShapes, type Shape } from '../store/branches/warps';
import { initialState } from '../store/initial';
import { reduce } from '../store';
import { warpOffNotice } from './GridWarpOverlay';
import { placementPatch, toolShapes } from './ShapeWarpOverlay';
import { movedBy, outlinePoints, pinchedBy, shapeDisplacement, shapeWeight, twistedBy, warpZoneAt } from './shapeWarp';

const shape = (over: Partial<Shape> = {}): Shape => ({ ...readShapes({ id: 'w', type: 'tervix.shape_warp', textParams: { shapes: JSON.stringify([{ id: 's', feather: 0, radius: 0.2 }]) } } as never)[0], ...over });

describe('shape warp field', () => {
  it.each([
    ['a move carries the inside along', [shape({ dx: 0.1 })], [0.5, 0.5], [0.1, 0]],
    ['the outside stays', [shape({ dx: 0.1 })], [0.9, 0.9], [0, 0]],
    ['a quarter twist turns x toward y', [shape({ angle: 90 })], [0.6, 0.5], [-0.1, 0.1]],
    ['a doubled scale pushes out from the centre', [shape({ scale: 2, scale_y: 2 })], [0.55, 0.5], [0.05, 0]],
    ['half the amount, half the pull', [shape({ dx: 0.1, amount: 0.5 })], [0.5, 0.5], [0.05, 0]],
    ['a switched-off shape moves nothing', [shape({ dx: 0.1, enabled: false })], [0.5, 0.5], [0, 0]],
    ['a holding shape over it keeps the picture still', [shape({ dx: 0.1 }), shape({ id: 'h', hold: true })], [0.5, 0.5], [0, 0]],
    ['two full shapes over a point share the pull', [shape({ dx: 0.1 }), shape({ id: 't', dx: -0.1 })], [0.5, 0.5], [0, 0]],
  ] as const)('%s', (_name, shapes, [x, y], want) => {
    const [dx, dy] = shapeDisplacement(shapes, x, y, 1);
    expect(dx).toBeCloseTo(want[0], 6);
    expect(dy).toBeCloseTo(want[1], 6);
  });

  it('the feather eases the weight from the outline inwards', () => {
    const sh = shape({ feather: 0.5 });
    expect(shapeWeight(sh, 0.5, 0.5, 1)).toBe(1);
    const mid = shapeWeight(sh, 0.65, 0.5, 1);
    expect(mid).toBeGreaterThan(0);
    expect(mid).toBeLessThan(1);
    expect(shapeWeight(sh, 0.71, 0.5, 1)).toBe(0);
  });

  it('a landscape frame measures the shape in units of its short side', () => {
    // On a 2:1 frame a radius of 0.2 reaches 0.1 of the width across and 0.2 of the height down.
    const sh = shape();
    expect(shapeWeight(sh, 0.59, 0.5, 2)).toBe(1);
    expect(shapeWeight(sh, 0.61, 0.5, 2)).toBe(0);
    expect(shapeWeight(sh, 0.5, 0.69, 2)).toBe(1);
  });

  it('outlines: an ellipse is round, a rectangle reaches its corners', () => {
    for (const [x, y] of outlinePoints(shape(), 1)) expect(Math.hypot(x - 0.5, y - 0.5)).toBeCloseTo(0.2, 4);
    const far = Math.max(...outlinePoints(shape({ shape: 'rectangle' }), 1, 8).map(([x, y]) => Math.hypot(x - 0.5, y - 0.5)));
    expect(far).toBeCloseTo(0.2 * Math.SQRT2, 4);
  });
});

describe('shape warp drags', () => {
  const reach = 0.05;
  it.each([
    ['the picked shape\'s ring pinches', 0.7, 0.5, 's', { zone: 'pinch', id: 's' }],
    ['inside moves', 0.55, 0.5, 's', { zone: 'move', id: 's' }],
    ['outside a picked shape twists it', 0.95, 0.95, 's', { zone: 'twist', id: 's' }],
    ['outside with nothing picked does nothing', 0.95, 0.95, null, { zone: null, id: null }],
    ['inside another shape moves that one', 0.2, 0.2, 's', { zone: 'move', id: 'o' }],
    ['a holding shape takes no drag', 0.85, 0.2, 's', { zone: null, id: 'h' }],
  ] as const)('%s', (_name, x, y, picked, want) => {
    const shapes = [shape(), shape({ id: 'o', cx: 0.2, cy: 0.2, radius: 0.1 }), shape({ id: 'h', cx: 0.85, cy: 0.2, radius: 0.1, hold: true })];
    expect(warpZoneAt(shapes, picked, x, y, 1, reach)).toEqual(want);
  });

  it.each([
    ['twice as far, twice the size', [10, 0], [20, 0], false, { scale: 2, scale_y: 2 }],
    ['no smaller than 5%', [100, 0], [0.01, 0], false, { scale: 0.05, scale_y: 0.05 }],
    ['no larger than 2,000%', [1, 0], [500, 0], false, { scale: 20, scale_y: 20 }],
    ['Alt pulls the axis the press reached alone', [10, 1], [30, 1], true, { scale: 3, scale_y: 1 }],
    ['Alt pulls both axes on their own', [10, 10], [20, 5], true, { scale: 2, scale_y: 0.5 }],
  ] as const)('pinch: %s', (_name, from, to, alt, want) => {
    const got = pinchedBy(shape(), [from[0], from[1]], [to[0], to[1]], alt, false);
    expect(got.scale).toBeCloseTo(want.scale, 9);
    expect(got.scale_y).toBeCloseTo(want.scale_y, 9);
  });

  it('Alt with Shift pinches both axes alike', () => {
    expect(pinchedBy(shape(), [10, 1], [30, 1], true, true).scale_y).toBeCloseTo(pinchedBy(shape(), [10, 1], [30, 1], true, true).scale!, 9);
  });

  it('a twist adds the turn travelled; Shift steps it by 15°', () => {
    expect(twistedBy(shape({ angle: 10 }), 200, false).angle).toBe(210);
    expect(twistedBy(shape(), 22, true).angle).toBe(15);
    expect(twistedBy(shape(), 23, true).angle).toBe(30);
  });

  it('a move with Shift keeps the larger axis on screen', () => {
    expect(movedBy(shape(), 0.1, 0.08, 100, 100, true)).toEqual({ dx: 0.1, dy: 0 });
    // 0.1 of a 100 px wide frame is less than 0.08 of a 200 px high one.
    expect(movedBy(shape(), 0.1, 0.08, 100, 200, true)).toEqual({ dx: 0, dy: 0.08 });
    expect(movedBy(shape({ dx: 0.05 }), 0.1, 0.08, 100, 100, false)).toEqual({ dx: 0.15000000000000002, dy: 0.08 });
  });

  it('a placement drag names only the fields it changed', () => {
    expect(placementPatch({ cx: 0.3, cy: 0.4 })).toEqual({ cx: 0.3, cy: 0.4 });
    expect(placementPatch({ rotation: 20 })).toEqual({ rotation: 20 });
  });

  it('the tool edits the chain\'s shape warp, once a shape is added', () => {
    const s = reduce(initialState(), { type: 'shape_warp_add' });
    expect(toolShapes(s).map((sh) => sh.id)).toEqual(['shape_1']);
    expect(toolShapes(initialState())).toEqual([]);
  });
});

describe('switched-off warps', () => {
  const withWarp = (type: string, enabled: boolean, textParams: Record<string, string> = {}) => {
    const s = initialState();
    return { ...s, nodes: [...s.nodes, { id: 'w1', type, name: 'Warp', enabled, params: {}, textParams } as never] };
  };
  it.each([
    ['an off grid warp', withWarp('tervix.grid_warp', false), 'gridwarp', 'Grid Warp is switched off: moving a handle switches it on'],
    ['an on grid warp', withWarp('tervix.grid_warp', true), 'gridwarp', null],
    ['no grid warp yet', initialState(), 'gridwarp', null],
    ['an off shape warp with a shape', withWarp('tervix.shape_warp', false, { shapes: '[{"id":"a"}]' }), 'shapewarp', "Shape Warp is switched off: moving a shape's pixels switches it on"],
    ['an off shape warp with no shape', withWarp('tervix.shape_warp', false, { shapes: '[]' }), 'shapewarp', null],
  ] as const)('%s', (_name, state, tool, want) => {
    expect(warpOffNotice(state, tool)).toBe(want);
  });
});
