import { describe, expect, it } from 'vitest';
import { insertPoint, movePoint } from './PointCurve';

const pts = [
  { x: 0, y: 0 },
  { x: 60, y: 10 },
  { x: 120, y: 0 },
];

describe('point curve edits', () => {
  it.each([
    [1, 200, 5, 119.999],
    [1, -50, 5, 0.001],
    [0, -20, 5, 0],
    [2, 400, 5, 360],
  ])('point %s moved to x %s stays between its neighbours and the axis (x %s)', (index, x, y, kept) => {
    const moved = movePoint(pts, index, x, y, { lo: 0, hi: 360 });
    expect(moved[index].x).toBeCloseTo(kept, 6);
    expect(moved[index].y).toBe(y);
    expect(moved.map((p) => p.x)).toEqual([...moved.map((p) => p.x)].sort((a, b) => a - b));
  });

  it('an added point lands in order and its index is found', () => {
    const made = insertPoint(pts, 90, -100);
    expect(made.points.map((p) => p.x)).toEqual([0, 60, 90, 120]);
    expect(made.index).toBe(2);
    expect(pts).toHaveLength(3);
  });
});
