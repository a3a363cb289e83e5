import { describe, expect, it } from 'vitest';
import { rangePick, rangePickMode, rangeReading, RANGE_NEUTRAL_TEXT } from './rangePick';

// Linear colours whose display luma is about 0.5 (grey), and a saturated red and a green.
const grey = { r: 0.214, g: 0.214, b: 0.214 };
const red = { r: 0.6, g: 0.05, b: 0.05 };
const green = { r: 0.05, g: 0.5, b: 0.1 };

describe('the range mask pick', () => {
  it('reads a colour as the mask does: display luma, HSV saturation and hue', () => {
    expect(rangeReading(grey.r, grey.g, grey.b).luma).toBeCloseTo(0.5, 2);
    expect(rangeReading(grey.r, grey.g, grey.b).sat).toBe(0);
    const g = rangeReading(green.r, green.g, green.b);
    expect(g.hue).toBeCloseTo(126.67, 1);
    expect(g.sat).toBeCloseTo(0.9, 6);
    expect(rangeReading(0, 0, 0)).toEqual({ luma: 0, sat: 0, hue: 0 });
    expect(rangeReading(0.5, 0.1, 0.4).hue).toBeCloseTo(315, 6);
  });

  it.each([
    ['Set centres a window on the sample', 'set', { luma_low: 0.7, luma_high: 0.9 }, { luma_low: 0.4, luma_high: 0.6 }],
    ['Widen reaches down past a sample below', 'widen', { luma_low: 0.7, luma_high: 0.9 }, { luma_low: 0.48 }],
    ['Widen reaches up past a sample above', 'widen', { luma_low: 0.1, luma_high: 0.3 }, { luma_high: 0.52 }],
    ['Widen leaves a window that holds the sample', 'widen', { luma_low: 0.2, luma_high: 0.8 }, {}],
    ['Narrow moves the nearer low end past the sample', 'narrow', { luma_low: 0.4, luma_high: 0.9 }, { luma_low: 0.52 }],
    ['Narrow moves the nearer high end below the sample', 'narrow', { luma_low: 0.1, luma_high: 0.55 }, { luma_high: 0.48 }],
    ['Narrow never passes the far end', 'narrow', { luma_low: 0.495, luma_high: 0.51 }, { luma_low: 0.51 }],
    ['Narrow leaves a window the sample is outside', 'narrow', { luma_low: 0.6, luma_high: 0.9 }, {}],
  ] as const)('luma: %s', (_, mode, params, want) => {
    const got = rangePick(params, grey, mode, 'luma');
    expect(Object.keys(got).sort()).toEqual(Object.keys(want).sort());
    for (const [k, v] of Object.entries(want)) expect((got as Record<string, number>)[k]).toBeCloseTo(v, 2);
  });

  it.each([
    ['Set centres a 30 degree band on the hue', 'set', { hue_center: 0, hue_width: 180 }, green, { hue_center: 126.7, hue_width: 30 }],
    ['Set on a magenta keeps the centre in -180..180', 'set', {}, { r: 0.5, g: 0.1, b: 0.4 }, { hue_center: -45, hue_width: 30 }],
    ['Widen takes the hue in with 5 degrees to spare', 'widen', { hue_center: 0, hue_width: 30 }, green, { hue_width: 131.7 }],
    ['Widen stops at 180', 'widen', { hue_center: -50, hue_width: 100 }, green, { hue_width: 180 }],
    ['Widen leaves a band that holds the hue', 'widen', { hue_center: 120, hue_width: 30 }, green, {}],
    ['Narrow shuts the hue out by 5 degrees', 'narrow', { hue_center: 100, hue_width: 60 }, green, { hue_width: 21.7 }],
    ['Narrow keeps at least 2 degrees', 'narrow', { hue_center: 127, hue_width: 20 }, green, { hue_width: 2 }],
    ['the circle wraps: a red near 360 is near a centre of 0', 'narrow', { hue_center: 350, hue_width: 40 }, red, { hue_width: 5 }],
  ] as const)('hue: %s', (_, mode, params, sample, want) => {
    const got = rangePick(params, sample, mode, 'hue');
    expect(Object.keys(got).sort()).toEqual(Object.keys(want).sort());
    for (const [k, v] of Object.entries(want)) expect((got as Record<string, number>)[k]).toBeCloseTo(v, 1);
  });

  it('a neutral spot has no hue to pick, and says so; a luma pick on it works', () => {
    expect(rangePick({}, grey, 'set', 'hue')).toEqual({ refusal: RANGE_NEUTRAL_TEXT });
    expect(rangePick({ luma_low: Number.NaN }, grey, 'widen', 'luma')).toEqual({});
  });

  it.each([
    ['widen', 'widen'],
    ['narrow', 'narrow'],
    ['set', 'set'],
    ['replace', 'set'],
    [undefined, 'set'],
    [3, 'set'],
  ])('a stored mode %j picks as %s', (mode, want) => {
    expect(rangePickMode(mode)).toBe(want);
  });
});
