import { describe, expect, it } from 'vitest';
import { identityMesh } from '../store/branches/warps';
import { initialState } from '../store/initial';
import { drawWarped, nearestVertex, nudgedMesh, nudgeOffset, PREVIEW_CELLS, toolMesh, vertexAt } from './GridWarpOverlay';

describe('grid warp handles', () => {
  it('the nearest vertex within reach is taken, none beyond it', () => {
    const m = identityMesh(4, 3);
    expect(nearestVertex(m, 0.51, 0.34, 0.02, 0.02)).toBe(7);
    expect(nearestVertex(m, 0.6, 0.34, 0.02, 0.02)).toBeNull();
    m.d[7] = [0.1, 0];
    expect(vertexAt(m, 7)).toEqual([0.6, 1 / 3]);
    expect(nearestVertex(m, 0.6, 0.34, 0.02, 0.02)).toBe(7);
  });

  it('a photograph without a grid warp gets the density of its frame', () => {
    const s = initialState();
    const portrait = { ...s, sourceSizes: { [s.activeImage]: { w: 400, h: 600 } } };
    expect([toolMesh(portrait).cols, toolMesh(portrait).rows]).toEqual([3, 4]);
  });
});

describe('warp preview', () => {
  it('draws the 32 x 32 triangle pairs a moved mesh reaches, each clipped, over the picture at rest', () => {
    const calls = { draw: 0, clip: 0, transforms: [] as number[][] };
    const g = {
      clearRect() {},
      save() {},
      restore() {},
      beginPath() {},
      moveTo() {},
      lineTo() {},
      closePath() {},
      clip: () => (calls.clip += 1),
      setTransform: (...m: number[]) => calls.transforms.push(m),
      drawImage: () => (calls.draw += 1),
    } as unknown as CanvasRenderingContext2D;
    // At rest: the whole picture in one draw, no triangle.
    drawWarped(g, {} as CanvasImageSource, 640, 480, identityMesh(4, 3), 320, 240);
    expect([calls.draw, calls.clip]).toEqual([1, 0]);
    // Every vertex moved alike: every triangle, shifted, at half scale with no shear.
    const moved = identityMesh(4, 3);
    moved.d = moved.d.map(() => [0.01, 0]);
    drawWarped(g, {} as CanvasImageSource, 640, 480, moved, 320, 240);
    expect(calls.draw).toBe(2 + 2 * PREVIEW_CELLS * PREVIEW_CELLS);
    expect(calls.clip).toBe(2 * PREVIEW_CELLS * PREVIEW_CELLS);
    for (const [a, b, c, d, e] of calls.transforms) expect([a, b, c, d, e].map((v) => +v.toFixed(9) + 0)).toEqual([0.5, 0, 0, 0.5, 3.2]);
    // One handle moved: only the cells around it.
    const one = identityMesh(8, 8);
    one.d[4 * 9 + 4] = [0.02, 0];
    calls.clip = 0;
    drawWarped(g, {} as CanvasImageSource, 640, 480, one, 320, 240);
    expect(calls.clip).toBeGreaterThan(0);
    expect(calls.clip).toBeLessThan(PREVIEW_CELLS * PREVIEW_CELLS);
  });
});

describe('arrow nudges', () => {
  // A 400 x 300 frame shown at half size: a screen pixel is 1/200 across and 1/150 down.
  it.each([
    ['ArrowRight', false, 0, [1 / 200, 0]],
    ['ArrowLeft', true, 0, [-10 / 200, 0]],
    ['ArrowUp', false, 0, [0, -1 / 150]],
    ['ArrowDown', true, 0, [0, 10 / 150]],
    // A view turned a quarter clockwise: right on screen is up in the picture.
    ['ArrowRight', false, 90, [0, -1 / 150]],
    ['ArrowUp', false, 90, [-1 / 200, 0]],
    // Turned 30°: the nearer mesh axis takes the whole pixel.
    ['ArrowRight', false, 30, [1 / 200, 0]],
    ['ArrowDown', false, 60, [1 / 200, 0]],
  ] as const)('%s with Shift %s at %d°', (key, shift, rotation, want) => {
    const got = nudgeOffset(key, shift, rotation, 400, 300, 0.5)!;
    expect(got[0]).toBeCloseTo(want[0], 12);
    expect(got[1]).toBeCloseTo(want[1], 12);
  });

  it('other keys do not nudge', () => {
    expect(nudgeOffset('a', false, 0, 400, 300, 1)).toBeNull();
    expect(nudgeOffset('Enter', true, 0, 400, 300, 1)).toBeNull();
  });

  it('a nudge moves the picks alone, whatever the influence', () => {
    const m = identityMesh(4, 3);
    const next = nudgedMesh(m, [7, 8], 0.01, 0);
    expect(next.d.flatMap((d, k) => (d[0] !== 0 || d[1] !== 0 ? [k] : []))).toEqual([7, 8]);
    expect(next.d[7]).toEqual([0.01, 0]);
  });
});
