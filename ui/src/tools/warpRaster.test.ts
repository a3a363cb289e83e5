import { describe, expect, it } from 'vitest';
import { identityMesh, offsetAt } from '../store/branches/warps';
import { PREVIEW_CELLS } from './GridWarpOverlay';
import { previewSize, PREVIEW_MAX_PIXELS } from './warpPainter';
import { LatestPerFrame, type FrameClock } from '../backend/pacing';
import { movedCells, rasterWarp, warpLattice } from './warpRaster';

/** A w x h RGBA picture whose red is twice the column and green twice the row (blue 7, alpha
 * opaque), so a point half-way between two pixels reads a whole number. */
function ramp(w: number, h: number): Uint8ClampedArray {
  const px = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) px.set([2 * x, 2 * y, 7, 255], (y * w + x) * 4);
  }
  return px;
}
const at = (px: Uint8ClampedArray, w: number, x: number, y: number) => Array.from(px.subarray((y * w + x) * 4, (y * w + x) * 4 + 4));

describe('warp preview raster', () => {
  const [w, h, n] = [96, 64, 8];

  it('the lattice puts each grid corner where the field moves it, in canvas pixels, a non-finite offset at rest', () => {
    const lattice = warpLattice((u, v) => (u === 0.5 && v === 0.5 ? [NaN, 0.25] : [0.1, 0]), 200, 100, 2);
    expect(lattice.length).toBe(3 * 3 * 2);
    expect([lattice[0], lattice[1]]).toEqual([20, 0]);
    // The middle corner: x at rest (its offset is not a number), y moved by a quarter.
    expect([lattice[8], lattice[9]]).toEqual([100, 75]);
    expect(lattice[16]).toBeCloseTo(220, 9);
    expect(lattice[17]).toBe(100);
  });

  it('a field at rest gives the picture back and draws no cell', () => {
    const rest = ramp(w, h);
    const out = new Uint8ClampedArray(rest.length).fill(1);
    expect(rasterWarp(rest, out, w, h, warpLattice(() => [0, 0], w, h, n), n)).toBe(0);
    expect(out).toEqual(rest);
  });

  it.each([
    ['a whole-pixel shift', 4, 0],
    ['a shift down and left', -3, 2],
  ])('%s moves every pixel by as much, with no seam between the triangles', (_name, sx, sy) => {
    const rest = ramp(w, h);
    const out = new Uint8ClampedArray(rest.length);
    const drawn = rasterWarp(rest, out, w, h, warpLattice(() => [sx / w, sy / h], w, h, n), n);
    expect(drawn).toBe(n * n);
    // Every pixel the shifted grid covers reads the pixel it came from.
    for (let y = Math.max(0, sy); y < Math.min(h, h + sy); y += 1) {
      for (let x = Math.max(0, sx); x < Math.min(w, w + sx); x += 1) expect(at(out, w, x, y)).toEqual([2 * (x - sx), 2 * (y - sy), 7, 255]);
    }
  });

  it('a half-pixel shift reads between two source pixels', () => {
    const rest = ramp(w, h);
    const out = new Uint8ClampedArray(rest.length);
    rasterWarp(rest, out, w, h, warpLattice(() => [0.5 / w, 0], w, h, n), n);
    // Pixel 40 now shows the point half-way between pixels 39 and 40 of the picture.
    expect(at(out, w, 40, 20)).toEqual([79, 40, 7, 255]);
  });

  it('one handle moved bends the cells around it and leaves the far corners as they were', () => {
    const mesh = identityMesh(4, 4);
    mesh.d[2 * 5 + 2] = [0.05, 0.05];
    const rest = ramp(w, h);
    const out = new Uint8ClampedArray(rest.length);
    const lattice = warpLattice((u, v) => offsetAt(mesh, u, v), w, h, n);
    const cells = movedCells(lattice, w, h, n);
    expect(cells.length).toBeGreaterThan(0);
    expect(cells.length).toBeLessThan(n * n);
    expect(rasterWarp(rest, out, w, h, lattice, n)).toBe(cells.length);
    for (const [x, y] of [[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]]) expect(at(out, w, x, y)).toEqual(at(rest, w, x, y));
    // The handle's own point shows the picture's point it was pulled from.
    const [hx, hy] = [Math.round(0.55 * w - 0.5), Math.round(0.55 * h - 0.5)];
    const [rx, ry] = at(out, w, hx, hy);
    expect(Math.abs(rx / 2 - (0.5 * w - 0.5))).toBeLessThanOrEqual(1.5);
    expect(Math.abs(ry / 2 - (0.5 * h - 0.5))).toBeLessThanOrEqual(1.5);
  });

  it('a folded or flat cell draws without reading outside the picture', () => {
    const rest = ramp(w, h);
    const out = new Uint8ClampedArray(rest.length);
    const lattice = warpLattice((u, v) => (u === 0.5 ? [0.6, 0] : v === 0.5 ? [0, -0.5] : [0, 0]), w, h, n);
    rasterWarp(rest, out, w, h, lattice, n);
    for (let i = 0; i < out.length; i += 4) expect(out[i + 3]).toBe(255);
  });
});

describe('warp preview size', () => {
  it.each([
    ['the shown size in device pixels', 500, 333, 2, 6000, 4000, { w: 1000, h: 666 }],
    ['no more than the picture', 800, 600, 2, 1024, 768, { w: 1024, h: 768 }],
    ['a large screen held to the pixel budget, aspect kept', 2400, 1600, 1, 6000, 4000, { w: 1225, h: 816 }],
  ])('%s', (_name, sw, sh, dpr, nw, nh, want) => {
    const got = previewSize(sw, sh, dpr, nw, nh);
    expect(got).toEqual(want);
    expect(got.w * got.h).toBeLessThanOrEqual(PREVIEW_MAX_PIXELS);
  });

  it('the preview grid is 32 x 32 triangle pairs', () => expect(PREVIEW_CELLS).toBe(32));
});

describe('one preview draw per animation frame', () => {
  /** A clock whose frames run when told. */
  function manualClock() {
    const waiting = new Map<number, () => void>();
    let next = 1;
    const clock: FrameClock = {
      request: (draw) => (waiting.set(next, draw), next++),
      cancel: (id) => void waiting.delete(id),
    };
    const tick = () => {
      const due = [...waiting.values()];
      waiting.clear();
      due.forEach((d) => d());
    };
    return { clock, tick, asked: () => waiting.size };
  }

  it('moves between two frames ask for one frame and draw the newest', () => {
    const { clock, tick, asked } = manualClock();
    const drawn: number[] = [];
    const frames = new LatestPerFrame<number>((v) => drawn.push(v), clock);
    frames.push(1);
    frames.push(2);
    frames.push(3);
    expect(asked()).toBe(1);
    tick();
    expect(drawn).toEqual([3]);
    // A frame with no move draws nothing; the next move asks for the next frame.
    tick();
    expect(drawn).toEqual([3]);
    frames.push(4);
    tick();
    expect(drawn).toEqual([3, 4]);
  });

  it('a move on every frame draws on every frame', () => {
    const { clock, tick } = manualClock();
    const drawn: number[] = [];
    const frames = new LatestPerFrame<number>((v) => drawn.push(v), clock);
    for (let i = 0; i < 180; i += 1) {
      frames.push(i);
      tick();
    }
    expect(drawn).toEqual(Array.from({ length: 180 }, (_, i) => i));
  });

  it('stopped, the waiting move is not drawn', () => {
    const { clock, tick, asked } = manualClock();
    const drawn: number[] = [];
    const frames = new LatestPerFrame<number>((v) => drawn.push(v), clock);
    frames.push(1);
    frames.stop();
    expect(asked()).toBe(0);
    tick();
    expect(drawn).toEqual([]);
  });
});
