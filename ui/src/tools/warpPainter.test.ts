import { describe, expect, it } from 'vitest';
import { WarpPainter } from './warpPainter';

const [W, H, N] = [16, 8, 4];
const picture = { src: 'frame-1', w: 1600, h: 800 };
/** A W x H picture whose red is its column. */
const columns = (w: number, h: number) => new Uint8ClampedArray(w * h * 4).map((_, i) => (i % 4 === 3 ? 255 : (i >> 2) % w));
const settle = () => new Promise((r) => setTimeout(r, 0));

function painter() {
  const shown: Uint8ClampedArray[] = [];
  const reads: string[] = [];
  const p = new WarpPainter(N, {
    read: async (src, w, h) => (reads.push(`${src} ${w}x${h}`), columns(w, h)),
    put: (out) => shown.push(out.slice()),
  });
  return { p, shown, reads };
}

describe('warp preview painter', () => {
  it('reads the picture at rest once per picture and size; the draw asked for while it was read runs once it is', async () => {
    const { p, shown, reads } = painter();
    let again = 0;
    p.draw(picture, W, H, () => [0, 0], () => (again += 10));
    p.draw(picture, W, H, () => [1 / W, 0], () => (again += 1));
    expect(shown.length).toBe(0);
    await settle();
    expect(reads).toEqual(['frame-1 16x8']);
    // Only the last draw asked for comes back.
    expect(again).toBe(1);
    p.draw(picture, W, H, () => [1 / W, 0], () => {});
    expect(shown.length).toBe(1);
    // Shifted a pixel right: column 5 shows column 4.
    expect(shown[0][(2 * W + 5) * 4]).toBe(4);
    p.draw({ ...picture, src: 'frame-2' }, W, H, () => [0, 0], () => {});
    p.draw({ ...picture, src: 'frame-2' }, 2 * W, H, () => [0, 0], () => {});
    await settle();
    expect(reads).toEqual(['frame-1 16x8', 'frame-2 16x8', 'frame-2 32x8']);
  });

  it('a picture read for a size no longer shown is not used, and a stopped painter draws nothing', async () => {
    const { p, shown } = painter();
    let again = 0;
    p.draw(picture, W, H, () => [0, 0], () => (again += 1));
    p.draw(picture, 2 * W, H, () => [0, 0], () => (again += 1));
    await settle();
    expect(again).toBe(1);
    p.draw(picture, 2 * W, H, () => [0, 0], () => {});
    expect(shown.length).toBe(1);
    expect(shown[0].length).toBe(2 * W * H * 4);
    p.stop();
    p.draw(picture, 2 * W, H, () => [0, 0], () => {});
    expect(shown.length).toBe(1);
  });

  it('a picture that cannot be read draws nothing and asks again for nothing', async () => {
    let again = 0;
    const shown: unknown[] = [];
    const p = new WarpPainter(N, { read: () => Promise.reject(new Error('gone')), put: (o) => shown.push(o) });
    p.draw(picture, W, H, () => [0, 0], () => (again += 1));
    await settle();
    expect([again, shown.length]).toEqual([0, 0]);
  });
});
