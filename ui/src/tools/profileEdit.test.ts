import { describe, expect, it } from 'vitest';
import { steppedRadius, PROFILE_RADIUS_MAX } from '../spectrum/ScopePanel';
import { bandOutline, hitPathPoint, insertOnPath, movePathPoint, removePathPoint, type Pt } from './profileEdit';

const path: Pt[] = [
  { x: 0.1, y: 0.5 },
  { x: 0.5, y: 0.5 },
  { x: 0.9, y: 0.1 },
];

describe('editing the profile path', () => {
  it.each([
    ['on a point', { x: 0.5, y: 0.505 }, 1, 1],
    ['just within reach of the first, on a wide frame', { x: 0.1 + 0.019 / 1.5, y: 0.5 }, 1.5, 0],
    ['past reach once the width counts for the aspect', { x: 0.1 + 0.019, y: 0.5 }, 1.5, -1],
    ['far from every point', { x: 0.3, y: 0.2 }, 1, -1],
  ] as const)('a press %s takes handle %s', (_, q, aspect, want) => {
    expect(hitPathPoint(path, q, aspect)).toBe(want);
  });

  it.each([
    ['by the first segment', { x: 0.3, y: 0.515 }, 1, { x: 0.3, y: 0.5 }],
    ['by the second segment', { x: 0.7, y: 0.31 }, 2, { x: 0.695, y: 0.305 }],
  ] as const)('a click %s inserts a point on it, in order', (_, q, index, at) => {
    const made = insertOnPath(path, q, 1);
    expect(made).not.toBeNull();
    expect(made!.index).toBe(index);
    expect(made!.points).toHaveLength(4);
    expect(made!.points[index].x).toBeCloseTo(at.x, 6);
    expect(made!.points[index].y).toBeCloseTo(at.y, 6);
    expect(path).toHaveLength(3);
  });

  it('a click farther than 0.02 from every segment inserts nothing', () => {
    expect(insertOnPath(path, { x: 0.3, y: 0.53 }, 1)).toBeNull();
    expect(insertOnPath([{ x: 0.2, y: 0.2 }], { x: 0.2, y: 0.2 }, 1)).toBeNull();
  });

  it('a moved point stays on the frame; a removal never leaves fewer than two points', () => {
    expect(movePathPoint(path, 2, { x: 1.4, y: -0.2 })[2]).toEqual({ x: 1, y: 0 });
    expect(removePathPoint(path, 1)).toEqual([path[0], path[2]]);
    expect(removePathPoint(path.slice(0, 2), 0)).toBeNull();
    expect(removePathPoint(path, 5)).toBeNull();
  });
});

describe('the band outline', () => {
  it('a level path on a 2:1 frame is outlined the radius above and below, in frame heights', () => {
    const outline = bandOutline([{ x: 0.2, y: 0.5 }, { x: 0.8, y: 0.5 }], 0.05, 2);
    expect(outline).toHaveLength(4);
    // 0.05 of the width is 0.1 of the height on a frame twice as wide as high.
    const ys = outline.map((p) => p.y).sort((a, b) => a - b);
    expect(ys[0]).toBeCloseTo(0.4, 9);
    expect(ys[3]).toBeCloseTo(0.6, 9);
    outline.forEach((p) => expect([0.2, 0.8].some((x) => Math.abs(p.x - x) < 1e-9)).toBe(true));
  });

  it('an upright path is outlined the radius left and right, in frame widths', () => {
    const outline = bandOutline([{ x: 0.5, y: 0.1 }, { x: 0.5, y: 0.9 }], 0.05, 2);
    const xs = outline.map((p) => p.x).sort((a, b) => a - b);
    expect(xs[0]).toBeCloseTo(0.45, 9);
    expect(xs[3]).toBeCloseTo(0.55, 9);
  });

  it('no radius, no path or no frame draws no outline', () => {
    expect(bandOutline(path, 0, 1)).toEqual([]);
    expect(bandOutline(path.slice(0, 1), 0.1, 1)).toEqual([]);
    expect(bandOutline(path, 0.1, 0)).toEqual([]);
    expect(bandOutline(path, Number.NaN, 1)).toEqual([]);
  });
});

describe('the radius field', () => {
  it.each([
    [0, false, false, 0],
    [0, true, false, 1],
    [12, true, true, 22],
    [5, false, true, 0],
    [PROFILE_RADIUS_MAX - 3, true, true, PROFILE_RADIUS_MAX],
    [7.6, true, false, 9],
  ])('from %s, up %s, Shift %s, steps to %s', (value, up, shift, want) => {
    expect(steppedRadius(value, up, shift)).toBe(want);
  });
});
