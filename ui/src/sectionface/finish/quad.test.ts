// The image layer's transform fields read from its corners and the corners typed values give:
// a fitted box, a turned square, a skewed and a distorted shape, and round trips.
import { describe, expect, it } from 'vitest';
import { cornersOf } from '../../store/finish/stack';
import { quadFields, typedCorners, type Corners } from './quad';

const ASPECT = 1.5;
const fitted = cornersOf({ x: 0, y: 0.3125, w: 1, h: 0.375 });
const close = (a: Corners, b: Corners) => a.forEach((p, i) => p.forEach((v, k) => expect(v).toBeCloseTo(b[i][k], 9)));

describe('transform fields', () => {
  it('reads a fitted box as centred, full width, square', () => {
    const f = quadFields(fitted, ASPECT);
    for (const [k, v] of Object.entries({ x: 50, y: 50, w: 100, h: 37.5, angle: 0 })) expect(f[k as 'x']).toBeCloseTo(v, 9);
    expect(f.shape).toBe('square');
  });

  it.each([
    ['X', 'x', 30],
    ['Y', 'y', 70],
    ['W', 'w', 60],
    ['H', 'h', 20],
    ['Angle', 'angle', 30],
  ] as const)('a typed %s reads back as typed, the other fields kept', (_label, field, value) => {
    const before = quadFields(fitted, ASPECT);
    const after = quadFields(typedCorners(fitted, ASPECT, field, value, false), ASPECT);
    expect(after[field]).toBeCloseTo(value, 9);
    for (const k of ['x', 'y', 'w', 'h', 'angle'] as const) if (k !== field) expect(after[k]).toBeCloseTo(before[k], 9);
    expect(after.shape).toBe('square');
  });

  it('Keep Proportions sizes both sides together', () => {
    const f = quadFields(typedCorners(fitted, ASPECT, 'w', 50, true), ASPECT);
    expect([f.w, f.h].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([50, 18.75]);
  });

  it('tells skewed and distorted shapes, and scales them as they stand', () => {
    const skewed: Corners = [
      [0.2, 0.2],
      [0.6, 0.2],
      [0.7, 0.6],
      [0.3, 0.6],
    ];
    expect(quadFields(skewed, ASPECT).shape).toBe('skewed');
    const distorted: Corners = [
      [0.2, 0.2],
      [0.6, 0.25],
      [0.7, 0.6],
      [0.3, 0.6],
    ];
    expect(quadFields(distorted, ASPECT).shape).toBe('distorted');
    const bigger = typedCorners(skewed, ASPECT, 'w', quadFields(skewed, ASPECT).w * 2, false);
    expect(quadFields(bigger, ASPECT).shape).toBe('skewed');
    expect(quadFields(bigger, ASPECT).x).toBeCloseTo(quadFields(skewed, ASPECT).x, 9);
    close(typedCorners(skewed, ASPECT, 'x', quadFields(skewed, ASPECT).x, false), skewed);
  });
});
