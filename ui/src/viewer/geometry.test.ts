import { describe, expect, it } from 'vitest';
import {
  fitSize,
  frameLayout,
  framePixel,
  lumaPercent,
  readoutParts,
  sameReadout,
  resolutionReadout,
  slotChars,
  toFrame,
  trueScale,
  truePercent,
  visibleRegion,
  zoomButtons,
  zoomReadout,
} from './geometry';

describe('frame layout', () => {
  it('at "100" on a screen of ratio 2 lays a 6000-pixel frame out 3000 CSS pixels wide', () => {
    const l = frameLayout('100', 1, { w: 2048, h: 1365 }, { w: 6000, h: 4000 }, { w: 1200, h: 800 }, 2);
    expect([l.w, l.h, l.cssScale]).toEqual([3000, 2000, 1]);
    expect(truePercent(l.shownW, 6000, 2)).toBe(100);
  });

  it('fits the stage less 32 pixels, and grows the laid-out picture to true pixels before scaling', () => {
    expect(fitSize({ w: 4000, h: 2000 }, { w: 1032, h: 800 })).toEqual({ w: 1000, h: 500 });
    expect(fitSize({ w: 10, h: 10 }, { w: 20, h: 20 })).toEqual({ w: 50, h: 50 });
    // Fit is 1000 wide of a 4000-pixel frame on ratio 1: scale 3 lays out 3000 wide, no CSS scale.
    const l = frameLayout('fit', 3, { w: 2048, h: 1024 }, { w: 4000, h: 2000 }, { w: 1032, h: 800 }, 1);
    expect([l.w, l.cssScale]).toEqual([3000, 1]);
    // Scale 8 lays out at true pixels (4000) and scales the rest by CSS.
    const m = frameLayout('fit', 8, { w: 2048, h: 1024 }, { w: 4000, h: 2000 }, { w: 1032, h: 800 }, 1);
    expect([m.w, m.cssScale]).toEqual([4000, 2]);
    expect(trueScale('fit', 4000, 1000, 1)).toBe(4);
    expect(trueScale('100', 4000, 1000, 1)).toBe(1);
  });
});

describe('readouts', () => {
  it.each([
    ['fit', 1, 25, 'FIT · 25%'],
    ['fit', 2, 50.4, '50%'],
    ['100', 1, 100, '100%'],
    ['fit', 1, null, 'FIT'],
    ['100', 1, null, '100%'],
    ['fit', 1.5, null, 'FIT ×1.50'],
    ['100', 0.5, null, '100% ×0.50'],
  ])('zoom %s at scale %s (%s %%) reads "%s"', (zoom, scale, percent, want) => {
    expect(zoomReadout(zoom as string, scale as number, percent as number | null)).toBe(want);
  });

  it('marks Fit at fit with scale 1 and 100% within half a percent', () => {
    expect(zoomButtons('fit', 1, 30)).toEqual({ fit: true, hundred: false });
    expect(zoomButtons('fit', 3.33, 99.6)).toEqual({ fit: false, hundred: true });
    expect(zoomButtons('100', 1, null)).toEqual({ fit: false, hundred: true });
  });

  it('names the resolution of the cropped frame, else the natural one, else "-"', () => {
    expect(resolutionReadout({ w: 3000, h: 2000 }, { w: 6000, h: 4000 })).toBe('3000 × 2000');
    expect(resolutionReadout(null, { w: 600, h: 450 })).toBe('600 × 450');
    expect(resolutionReadout(null, null)).toBe('-');
  });

  it('drops luma first, then the position, when the slot is narrow', () => {
    const w = { pos: 80, rgb: 110, luma: 50 };
    expect(readoutParts(300, w)).toEqual(['pos', 'rgb', 'luma']);
    expect(readoutParts(220, w)).toEqual(['pos', 'rgb']);
    expect(readoutParts(150, w)).toEqual(['rgb']);
    expect(readoutParts(50, w)).toEqual([]);
  });

  it('tells a readout showing the same text from one that changed', () => {
    const at = (x: number, y: number, rgb: [number, number, number] | null) => ({ x, y, rgb });
    const size = { w: 600, h: 450 };
    const same: Array<[Parameters<typeof sameReadout>[0], Parameters<typeof sameReadout>[1]]> = [
      [{ pixel: null, size }, { pixel: null, size: { ...size } }],
      [{ pixel: at(3, 4, [1, 2, 3]), size }, { pixel: at(3, 4, [1, 2, 3]), size }],
      [{ pixel: at(3, 4, null), size: null }, { pixel: at(3, 4, null), size: null }],
    ];
    for (const [a, b] of same) expect(sameReadout(a, b)).toBe(true);
    const changed: Array<[Parameters<typeof sameReadout>[0], Parameters<typeof sameReadout>[1]]> = [
      [{ pixel: null, size }, { pixel: at(0, 0, null), size }],
      [{ pixel: at(3, 4, [1, 2, 3]), size }, { pixel: at(3, 5, [1, 2, 3]), size }],
      [{ pixel: at(3, 4, [1, 2, 3]), size }, { pixel: at(3, 4, [1, 2, 4]), size }],
      [{ pixel: at(3, 4, [1, 2, 3]), size }, { pixel: at(3, 4, null), size }],
      [{ pixel: null, size }, { pixel: null, size: { w: 600, h: 451 } }],
      [{ pixel: null, size }, { pixel: null, size: null }],
    ];
    for (const [a, b] of changed) {
      expect(sameReadout(a, b)).toBe(false);
      expect(sameReadout(b, a)).toBe(false);
    }
  });

  it('reads pixels and luminance', () => {
    expect(framePixel(0.5, 0.999, { w: 600, h: 450 })).toEqual({ x: 300, y: 449 });
    expect(framePixel(1, 1.2, { w: 600, h: 450 })).toEqual({ x: 599, y: 449 });
    expect([lumaPercent(255, 255, 255), lumaPercent(0, 255, 0), lumaPercent(0, 0, 0)]).toEqual([100, 72, 0]);
    expect([slotChars(255), slotChars(6000), slotChars(7)]).toEqual([3, 4, 3]);
  });
});

describe('region on screen', () => {
  const pose = { pan: { x: 0, y: 0 }, rotation: 0, cssScale: 1, frame: { w: 4000, h: 3000 } };

  it('maps the stage centre to the frame centre, through pan, scale and rotation', () => {
    expect(toFrame({ x: 0, y: 0 }, pose)).toEqual({ x: 0.5, y: 0.5 });
    expect(toFrame({ x: 100, y: 0 }, { ...pose, pan: { x: 100, y: 0 } })).toEqual({ x: 0.5, y: 0.5 });
    const turned = toFrame({ x: 0, y: 1000 }, { ...pose, rotation: 90 });
    expect(turned.x).toBeCloseTo(0.75, 10);
    expect(turned.y).toBeCloseTo(0.5, 10);
  });

  it('grows the visible part by a fifth each side and snaps it to 1/64', () => {
    // A 1000 × 750 stage over the middle of a 4000 × 3000 frame at true pixels: 0.375..0.625.
    const r = visibleRegion({ w: 1000, h: 750 }, pose);
    expect(r).toEqual([20 / 64, 20 / 64, 24 / 64, 24 / 64]);
  });

  it('grows a stage that reaches past the frame edge by a fifth of all it covers, then holds it to the frame', () => {
    // The stage covers -0.1..0.15 of the frame's width: grown by 0.05 each side, held to 0..0.2.
    const r = visibleRegion({ w: 1000, h: 750 }, { ...pose, pan: { x: 1900, y: 0 } });
    expect(r).toEqual([0, 20 / 64, 13 / 64, 24 / 64]);
  });

  it('holds a region at the frame edge to a start of 0.95 and a size of 0.05', () => {
    const far = visibleRegion({ w: 100, h: 100 }, { ...pose, pan: { x: -1990, y: -1490 } });
    expect(far[0]).toBeLessThanOrEqual(0.95);
    expect(far[2]).toBeGreaterThanOrEqual(0.05);
    expect(far[1]).toBeLessThanOrEqual(0.95);
    expect(far[3]).toBeGreaterThanOrEqual(0.05);
  });
});
