// Edge snapping, thinning, path helpers and cursors.
import { describe, expect, it } from 'vitest';
import { edgeMap, isShapeTool, nearestOnPath, pathFractions, pathLengthPixels, pointAlongPath, selectionCursor, snapToEdge, thinPoints, type EdgeMap } from './edges';

/** A 20 x 20 map that is 0 everywhere but one pixel of the given value. */
const onePixel = (v: number, x = 12, y = 10): EdgeMap => {
  const values = new Float32Array(400);
  values[y * 20 + x] = v;
  return { w: 20, h: 20, values };
};

describe('edges', () => {
  it('the edge map is strongest on a step and 0 on flat ground', () => {
    const w = 8;
    const rgba = new Uint8Array(w * w * 4);
    for (let y = 0; y < w; y += 1) for (let x = 0; x < w; x += 1) rgba.set(x < 4 ? [0, 0, 0, 255] : [255, 255, 255, 255], (y * w + x) * 4);
    const m = edgeMap(rgba, w, w);
    expect(m.values[3 * w + 3]).toBe(1);
    expect(m.values[3 * w + 1]).toBe(0);
    expect(edgeMap(new Uint8Array(16 * 4), 4, 4).values.every((v) => v === 0)).toBe(true);
  });

  it.each<[string, EdgeMap, number, [number, number] | null]>([
    ['strength 1 keeps the pointer with no edge near', onePixel(0.005), 1, null],
    ['strength 1 snaps to an edge of 0.01 under the pointer', onePixel(0.0101, 10, 10), 1, [10, 10]],
    ['strength 1 keeps the pointer when distance weighs a faint edge under 0.01', onePixel(0.0101), 1, null],
    ['strength 0 needs 0.15', onePixel(0.14, 10, 10), 0, null],
    ['strength 0 snaps to a strong edge two pixels off', onePixel(0.5), 0, [12, 10]],
  ])('%s', (_name, map, strength, pixel) => {
    const got = snapToEdge(map, 0.5, 0.5, 0.2, strength);
    if (pixel) expect(got).toEqual({ x: (pixel[0] + 0.5) / 20, y: (pixel[1] + 0.5) / 20 });
    else expect(got).toEqual({ x: 0.5, y: 0.5 });
  });

  it('thinning keeps points at least the spacing apart', () => {
    expect(thinPoints([[0, 0], [0.001, 0], [0.005, 0], [0.006, 0], [0.01, 0]])).toEqual([[0, 0], [0.005, 0], [0.01, 0]]);
  });
});

describe('path helpers', () => {
  it('a path of two identical points has length 0 and fractions 0 and 1', () => {
    const p: Array<[number, number]> = [[0.3, 0.3], [0.3, 0.3]];
    expect(pathLengthPixels(p, 100, 100)).toBe(0);
    expect(pathFractions(p)).toEqual([0, 1]);
    expect(pointAlongPath(p, 0.5)).toMatchObject({ dx: 1, dy: 0 });
  });

  it('fractions count x by the aspect; points along and nearest follow', () => {
    const p: Array<[number, number]> = [[0, 0], [0.5, 0], [0.5, 1]];
    expect(pathFractions(p, 2)).toEqual([0, 0.5, 1]);
    expect(pointAlongPath(p, 0.75, 2)).toEqual({ x: 0.5, y: 0.5, dx: 0, dy: 1 });
    expect(nearestOnPath(p, 0.25, 0.1, 2)).toEqual({ t: 0.25, distance: expect.closeTo(0.1, 9) });
    expect(pathLengthPixels(p, 200, 100)).toBe(200);
  });

  it('shape tools and cursors', () => {
    expect(['rect', 'ellipse', 'freehand', 'magnetic', 'pen', 'wand'].map(isShapeTool)).toEqual([true, true, true, true, false, false]);
    const c = selectionCursor('ellipse', 'subtract');
    expect(c).toMatch(/^url\("data:image\/svg\+xml,.*"\) 13 13, crosshair$/);
    expect(decodeURIComponent(c)).toContain('<ellipse');
    expect(decodeURIComponent(selectionCursor('unknown', 'replace'))).toContain('<rect');
  });
});
