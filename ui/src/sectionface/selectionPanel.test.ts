// The selection panel's tables: region names, the range rows' limits and the range histogram.
import { describe, expect, it } from 'vitest';
import { brushSizeText, histogramPath, movedRange, rangeHistogram, regionName } from './selectionPanel';

describe('the selection panel', () => {
  it.each<[unknown, string]>([
    [{ kind: 'marquee', shape: 'ellipse' }, 'Ellipse'],
    [{ kind: 'marquee', shape: 'rect' }, 'Rectangle'],
    [{ kind: 'path', via: 'region' }, 'Region select'],
    [{ kind: 'range', channel: 'saturation' }, 'Saturation range'],
    [{ kind: 'bezier' }, 'Pen shape'],
    [null, 'Region'],
  ])('%o is named %s', (r, want) => expect(regionName(r)).toBe(want));

  it('From never passes To, To never drops below From, Falloff stays within 0..0.5', () => {
    const r = { kind: 'range', lo: 0.4, hi: 0.6, soft: 0.1 };
    expect(movedRange(r, 'lo', 0.9).lo).toBe(0.6);
    expect(movedRange(r, 'hi', 0.1).hi).toBe(0.4);
    expect(movedRange(r, 'soft', 2).soft).toBe(0.5);
    expect(movedRange(r, 'lo', -1).lo).toBe(0);
  });

  it('the histogram is 64 log-scaled, smoothed bins of the channel', () => {
    const rgba = new Uint8Array(96 * 4 * 4);
    for (let i = 0; i < rgba.length; i += 4) rgba.set(i < rgba.length / 2 ? [255, 0, 0, 255] : [0, 0, 0, 255], i);
    const red = rangeHistogram(rgba, 'red');
    expect(red).toHaveLength(64);
    expect(red[63]).toBeGreaterThan(0.3);
    expect(red[0]).toBeGreaterThan(0.3);
    expect(red[32]).toBe(0);
    const luma = rangeHistogram(rgba, 'luma');
    // Rec.709 luminance of pure red is 0.2126: bin 13.
    expect(luma[13]).toBeGreaterThan(luma[40]);
    expect(histogramPath([0, 1])).toMatch(/^M0 100L0\.00 100\.00C.*L100 100Z$/);
    expect(brushSizeText(0.04)).toBe('8');
  });
});
