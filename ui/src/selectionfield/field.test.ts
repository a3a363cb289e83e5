// The selection field: region coverage, the order regions combine in, and grow, smooth, feather
// and invert.
import { describe, expect, it } from 'vitest';
import { axisOf, FIELD, polished, selectionField, smoothstep, type FieldPicture } from './field';

const at = (f: Float32Array, x: number, y: number) => f[y * FIELD + x];
const marquee = (x0: number, y0: number, x1: number, y1: number, op = 'add', shape = 'rect') => ({ kind: 'marquee', op, x0, y0, x1, y1, shape });
const sum = (f: Float32Array) => f.reduce((a, b) => a + b, 0);
/** The first and last columns of row y that are at least half inside. */
const span = (f: Float32Array, y: number) => {
  const xs = Array.from({ length: FIELD }, (_, x) => x).filter((x) => at(f, x, y) >= 0.5);
  return [xs[0], xs[xs.length - 1]];
};

describe('coverage', () => {
  it('a rectangle marquee from 0.25 to 0.75 covers exactly the cells 56 to 167 fully', () => {
    const f = selectionField([marquee(0.25, 0.25, 0.75, 0.75)], null);
    for (const y of [56, 100, 167]) {
      expect(at(f, 55, y)).toBe(0);
      expect(at(f, 56, y)).toBe(1);
      expect(at(f, 167, y)).toBe(1);
      expect(at(f, 168, y)).toBe(0);
    }
    expect(sum(f)).toBe(112 * 112);
  });

  it('a rectangle with edges inside cells covers each edge cell by its sixteenth sub-samples inside', () => {
    // Columns 10.3 to 20.6 and rows 5.1 to 8.9: column 10 has three of its four sub-sample
    // columns inside, column 20 two; rows 5 and 8 all four.
    const f = selectionField([marquee(10.3 / FIELD, 5.1 / FIELD, 20.6 / FIELD, 8.9 / FIELD)], null);
    const cases: Array<[number, number, number]> = [
      [10, 5, 0.75],
      [20, 5, 0.5],
      [15, 6, 1],
      [20, 8, 0.5],
      [9, 6, 0],
      [21, 6, 0],
      [15, 4, 0],
      [15, 9, 0],
    ];
    for (const [x, y, v] of cases) expect(at(f, x, y)).toBe(v);
    expect(sum(f)).toBe(4 * (0.75 + 9 + 0.5));
  });

  it('a path fills its polygon by area, a bezier and a brush dot fill round shapes', () => {
    const tri = selectionField([{ kind: 'path', op: 'add', points: [[0, 0], [1, 0], [0, 1]], smooth: 0 }], null);
    expect(sum(tri) / (FIELD * FIELD)).toBeCloseTo(0.5, 2);
    const k = 0.5523;
    const r = 0.25;
    const circle = [[0.5, 0.25, r * k, 0], [0.75, 0.5, 0, r * k], [0.5, 0.75, -r * k, 0], [0.25, 0.5, 0, -r * k]];
    const bez = selectionField([{ kind: 'bezier', op: 'add', points: circle }], null);
    expect(sum(bez) / (FIELD * FIELD)).toBeCloseTo(Math.PI * r * r, 2);
    const dot = selectionField([{ kind: 'brush', op: 'add', points: [[0.5, 0.5]], radius: 0.1 }], null);
    expect(span(dot, 112)).toEqual([112 - 22, 111 + 22]);
  });

  it('an ellipse marquee keeps inside its box, and a tiny region still counts', () => {
    const e = selectionField([marquee(0.2, 0.4, 0.8, 0.6, 'add', 'ellipse')], null);
    expect(at(e, 112, 112)).toBe(1);
    expect(at(e, 46, 90)).toBe(0);
    expect(sum(e) / (FIELD * FIELD)).toBeCloseTo(Math.PI * 0.3 * 0.1, 2);
  });
});

describe('combining', () => {
  it.each<[string, unknown[], number, number]>([
    ['a "replace" after others leaves that region alone', [marquee(0, 0, 0.5, 0.5), marquee(0.5, 0.5, 1, 1, 'replace')], 0, 1],
    ['subtract takes out', [marquee(0, 0, 1, 1), marquee(0.5, 0.5, 1, 1, 'subtract')], 1, 0],
    ['intersect keeps the overlap only', [marquee(0, 0, 0.8, 0.8), marquee(0.2, 0.2, 1, 1, 'intersect')], 0, 1],
    ['a region switched off does nothing', [marquee(0, 0, 1, 1), { ...marquee(0.5, 0.5, 1, 1, 'subtract'), off: true }], 1, 1],
  ])('%s', (_name, regions, topLeft, nearBottomRight) => {
    const f = selectionField(regions, null);
    expect([at(f, 10, 10), at(f, 150, 150)]).toEqual([topLeft, nearBottomRight]);
  });

  it('a "replace" region makes the field equal to that region alone', () => {
    const alone = selectionField([marquee(0.3, 0.1, 0.9, 0.4)], null);
    const after = selectionField([marquee(0, 0, 0.6, 1), { kind: 'path', op: 'add', points: [[0.1, 0.9], [0.9, 0.9], [0.5, 0.5]] }, marquee(0.3, 0.1, 0.9, 0.4, 'replace')], null);
    expect(after).toEqual(alone);
  });

  it('regions that need the picture are skipped without one, and read it when given', () => {
    const grey = new Uint8Array(4 * 4 * 4).fill(128);
    for (let i = 0; i < 4; i += 1) grey[i * 4 + 3] = 255;
    // The top-left pixel is pure red.
    grey.set([255, 0, 0, 255], 0);
    const pic: FieldPicture = { w: 4, h: 4, rgba: grey };
    const key = { kind: 'key', op: 'add', x: 0.1, y: 0.1, tolerance: 0.1, space: 'color' };
    expect(sum(selectionField([key], null))).toBe(0);
    const f = selectionField([key], pic);
    expect([at(f, 10, 10), at(f, 200, 200)]).toEqual([1, 0]);
    const luma = selectionField([{ kind: 'range', op: 'add', channel: 'luma', lo: 0.4, hi: 1, soft: 0.01 }], pic);
    expect([at(luma, 10, 10), at(luma, 200, 200)]).toEqual([0, 1]);
    expect(sum(selectionField([{ kind: 'range', op: 'add', channel: 'depth', lo: 0, hi: 1 }], pic))).toBe(0);
  });
});

describe('polish', () => {
  const square = selectionField([marquee(0.25, 0.25, 0.75, 0.75)], null);
  const axis = axisOf({ w: 1, h: 1 });

  it.each<[number, [number, number]]>([
    [1, [56 - 11, 167 + 11]],
    [-1, [56 + 11, 167 - 11]],
  ])('on a square frame grow %d moves each side by about 11 cells', (grow, want) => {
    const f = polished(square, { grow }, axis);
    const [a, b] = span(f, 112);
    expect(Math.abs(a - want[0])).toBeLessThanOrEqual(1);
    expect(Math.abs(b - want[1])).toBeLessThanOrEqual(1);
  });

  it('smooth rounds the corners and keeps a hard edge; feather softens it; invert flips', () => {
    const sm = polished(square, { smooth: 1 }, axis);
    expect(new Set(sm)).toEqual(new Set([0, 1]));
    expect(at(sm, 56, 56)).toBe(0);
    expect(at(sm, 112, 56)).toBe(1);
    const fe = polished(square, { feather: 0.5 }, axis);
    expect(at(fe, 56, 112)).toBeGreaterThan(0.3);
    expect(at(fe, 56, 112)).toBeLessThan(0.7);
    const inv = polished(square, { invert: 1 }, axis);
    expect([at(inv, 0, 0), at(inv, 112, 112)]).toEqual([1, 0]);
  });

  it('the axis keeps round shapes round on a wide frame', () => {
    expect(axisOf({ w: 300, h: 100 })).toEqual({ sx: 3, sy: 1 });
    expect(axisOf({ w: 100, h: 200 })).toEqual({ sx: 1, sy: 2 });
    expect(axisOf(null, 1.5)).toEqual({ sx: 1.5, sy: 1 });
  });

  it('smoothstep with a reversed edge is a step', () => {
    expect([smoothstep(1, 1, 0.5), smoothstep(1, 1, 1), smoothstep(0, 1, 0.5)]).toEqual([0, 1, 0.5]);
  });
});
