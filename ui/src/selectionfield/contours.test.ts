// Outline tracing, the drawing caps, simplification and path texts.
import { describe, expect, it } from 'vitest';
import { displayAnts, loopArea, loopPath, loopPathText, outsideOfRectPath, planeSteps, runSteps, simplifyLoop, traceContours, type Loop } from './contours';

const plane = (w: number, h: number, inside: (x: number, y: number) => boolean) => {
  const p = new Float32Array(w * h);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) p[y * w + x] = inside(x, y) ? 1 : 0;
  return p;
};
/** 600 separate one-cell blobs on a 60 x 40 grid (every other cell of every other row: 30 x 20). */
const blobs = plane(60, 40, (x, y) => x % 2 === 0 && y % 2 === 0);

describe('tracing', () => {
  it('an all-zero plane traces no loops', () => {
    expect(traceContours(new Float32Array(224 * 224))).toEqual([]);
  });

  it('one isolated inside cell traces one loop of four points around it', () => {
    const loops = traceContours(plane(10, 10, (x, y) => x === 5 && y === 5), 0.5, 10);
    expect(loops).toHaveLength(1);
    const pts = loops[0].map(([x, y]) => [x * 10 - 0.5, y * 10 - 0.5]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
    expect(pts).toEqual([[4.5, 5], [5, 4.5], [5, 5.5], [5.5, 5]]);
  });

  it('a plane all inside traces one loop around the border', () => {
    const loops = traceContours(plane(8, 8, () => true), 0.5, 8);
    expect(loops).toHaveLength(1);
    const xs = loops[0].map((p) => p[0]);
    expect(Math.min(...xs)).toBeCloseTo(0, 6);
    expect(Math.max(...xs)).toBeCloseTo(1, 6);
  });

  it('a saddle keeps the two inside cells apart as one shape and places points by the level', () => {
    const diag = traceContours(plane(2, 2, (x, y) => x === y), 0.5, 2);
    expect(diag).toHaveLength(1);
    const soft = new Float32Array([0, 0.75]);
    const [loop] = traceContours(soft, 0.5, 2, 1);
    const xs = loop.map((p) => p[0] * 2 - 0.5);
    expect(Math.min(...xs)).toBeCloseTo(0.5 / 0.75, 6);
    expect(Math.max(...xs)).toBeCloseTo(2 - 0.5 / 0.75, 6);
  });

  it.each([
    // name, width, height, inside, cells each loop goes round (largest first): at level 0.5 a loop
    // runs through the middles between inside and outside samples, so the four corners of each
    // shape cut an eighth of a cell each (a step's two inner and two outer corners cancel)
    ['a block against the top-left corner', 12, 9, (x: number, y: number) => x < 3 && y < 3, [9]],
    ['a block against the bottom-right corner', 12, 9, (x: number, y: number) => x >= 9 && y >= 6, [9]],
    ['two blocks in different rows and columns', 16, 12, (x: number, y: number) => (x >= 1 && x < 4 && y >= 1 && y < 3) || (x >= 10 && x < 15 && y >= 6 && y < 10), [20, 6]],
    ['a ring with its hole', 12, 12, (x: number, y: number) => x >= 2 && x < 10 && y >= 2 && y < 10 && !(x >= 4 && x < 8 && y >= 4 && y < 8), [64, 16]],
    ['a staircase whose rows each start further right', 16, 6, (x: number, y: number) => x >= 2 * y && x < 2 * y + 4, [24]],
  ])('%s traces its loops with their areas', (_, w, h, inside, areas) => {
    const loops = traceContours(plane(w, h, inside), 0.5, w, h);
    const got = loops.map((l) => loopArea(l) * w * h).sort((a, b) => b - a);
    expect(got).toHaveLength(areas.length);
    got.forEach((a, i) => expect(a).toBeCloseTo(areas[i] - 0.5, 6));
  });

  it('600 blobs trace 600 loops and at most 512 are shown', () => {
    const out = runSteps(planeSteps(blobs, 60, 40));
    expect(out.traced).toHaveLength(600);
    expect(out.shown.length).toBeLessThanOrEqual(512);
  });
});

describe('caps and simplification', () => {
  const circle = (n: number, r = 0.3): Loop => Array.from({ length: n }, (_, i) => [0.5 + r * Math.cos((2 * Math.PI * i) / n), 0.5 + r * Math.sin((2 * Math.PI * i) / n)]);

  it('displayAnts keeps small sets, caps islands to the largest and points by striding', () => {
    const few = [circle(10)];
    expect(displayAnts(few)).toBe(few);
    const many = Array.from({ length: 600 }, (_, i) => circle(8, 0.001 * (i + 1)));
    const shown = displayAnts(many);
    expect(shown).toHaveLength(512);
    expect(loopArea(shown[0])).toBeGreaterThan(loopArea(shown[511]));
    const dense = displayAnts([circle(40000)]);
    expect(dense[0].length).toBeLessThanOrEqual(16384);
    expect(dense[0].length).toBeGreaterThan(8000);
  });

  it('simplification keeps a square\'s corners, leaves tiny loops, and keeps a loop that would collapse', () => {
    const sq: Loop = [];
    for (let i = 0; i < 10; i += 1) sq.push([i / 10, 0]);
    for (let i = 0; i < 10; i += 1) sq.push([1, i / 10]);
    for (let i = 0; i < 10; i += 1) sq.push([1 - i / 10, 1]);
    for (let i = 0; i < 10; i += 1) sq.push([0, 1 - i / 10]);
    const s = simplifyLoop(sq, 1 / 3, 100, 100);
    expect(s.sort()).toEqual([[0, 0], [0, 1], [1, 0], [1, 1]].sort());
    const tiny: Loop = [[0, 0], [1, 0], [1, 1], [0, 1]];
    expect(simplifyLoop(tiny, 1, 10, 10)).toBe(tiny);
    const line: Loop = [[0, 0], [0.5, 0], [1, 0], [0.5, 0], [0.25, 0]];
    expect(simplifyLoop(line, 1, 10, 10)).toBe(line);
  });
});

describe('path texts', () => {
  it('a smooth loop has sixth-of-neighbour handles, a corner has none, fewer than 3 points draw nothing', () => {
    expect(loopPath([[0, 0], [1, 1]])).toBe('');
    const sq = loopPath([[0, 0], [1, 0], [1, 1], [0, 1]]);
    expect(sq).toBe('M0.000 0.000C0.000 0.000 100.000 0.000 100.000 0.000C100.000 0.000 100.000 100.000 100.000 100.000C100.000 100.000 0.000 100.000 0.000 100.000C0.000 100.000 0.000 0.000 0.000 0.000 Z');
    const oct = Array.from({ length: 8 }, (_, i) => [Math.cos((i * Math.PI) / 4), Math.sin((i * Math.PI) / 4)] as [number, number]);
    const text = loopPath(oct, 1);
    const first = /C(\S+) (\S+)/.exec(text)!;
    // The handle leaving (1, 0) is a sixth of the vector from the point before to the point after.
    expect(Number(first[1])).toBeCloseTo(1, 3);
    expect(Number(first[2])).toBeCloseTo((2 * Math.sin(Math.PI / 4)) / 6, 3);
  });

  it('straight path text and the outside of a rectangle', () => {
    expect(loopPathText([[0, 0], [0.5, 0], [0.5, 0.5]])).toBe('M0.000 0.000L50.000 0.000L50.000 50.000Z');
    expect(outsideOfRectPath([0.1, 0.2, 0.3, 0.4])).toBe('M-1 -1H101V101H-1Z M10.000 20.000V60.000H40.000V20.000Z');
  });
});
