import { describe, expect, it } from 'vitest';
import { identityMesh } from '../store/branches/warps';
import { initialState } from '../store/initial';
import { drawWarped, nearestVertex, PREVIEW_CELLS, toolMesh, vertexAt } from './GridWarpOverlay';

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
