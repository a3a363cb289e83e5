import { describe, expect, it } from 'vitest';
import { evalCurve, readCurve, type CurvePoint } from '../graph/curves';
import { infraredCurve } from './bwTables';
import { eqDragHandle, eqHandleOffset, eqHitHandle, eqResetHandles, EQ_HANDLE_MIN_DX } from './eqMath';
import { interpOf } from './EqCurveEditor';
import { DEFAULT_DEPTH_CURVE } from './MeasureFaces';
import { bwHueCurve } from './separate';
import { bandDrag, bandHandles, bandHit, bandLevelsWeight, bandWeightSamples, levelsBandOf, LUMINANCE_BAND_KEYS, type LevelsBand } from './toneMath';

const eq: CurvePoint[] = [
  { x: -4, y: 0 },
  { x: -1, y: 0.5 },
  { x: 2, y: 0 },
];

describe('tone equaliser tangent handles', () => {
  it.each([
    ['a right handle on a joined point mirrors the left', 1, 'r', [1, 0.4], false, { r: [1, 0.4], l: [-1, -0.4] }],
    ['a left handle on a joined point mirrors the right', 1, 'l', [-0.5, 0.2], false, { l: [-0.5, 0.2], r: [0.5, -0.2] }],
    ['a right handle pulled behind its point stops 0.05 ahead of it', 1, 'r', [-0.3, 0.1], false, { r: [0.05, 0.1], l: [-0.05, -0.1] }],
    ['a left handle pulled ahead of its point stops 0.05 behind it', 1, 'l', [0.2, 0], false, { l: [-0.05, 0], r: [0.05, 0] }],
  ] as const)('%s', (_, index, side, [dx, dy], broken, want) => {
    const start = eq.map((p, i) => (i === index && broken ? { ...p, broken: true } : { ...p }));
    const next = eqDragHandle(start, index, side, dx, dy);
    expect(next[index].l).toEqual(want.l);
    expect(next[index].r).toEqual(want.r);
    expect(next[index].x).toBe(eq[index].x);
    expect(next[index].y).toBe(eq[index].y);
    expect(eq[index].r).toBeUndefined();
  });

  it('a broken point moves one handle and keeps the other where it was drawn', () => {
    const start = eq.map((p, i) => (i === 1 ? { ...p, broken: true, l: [-0.8, 0.3] as [number, number] } : { ...p }));
    const next = eqDragHandle(start, 1, 'r', 0.6, -0.5);
    expect(next[1].r).toEqual([0.6, -0.5]);
    expect(next[1].l).toEqual([-0.8, 0.3]);
    expect(next[1].broken).toBe(true);
  });

  it('a non-finite drag changes nothing', () => {
    expect(eqDragHandle(eq, 1, 'r', Number.NaN, 0)).toEqual(eq);
    expect(eqDragHandle(eq, 7, 'r', 1, 0)).toEqual(eq);
  });

  it('automatic handles reach a third of the way along the neighbours\u2019 secant', () => {
    const [dx, dy] = eqHandleOffset(eq, 1, 'r');
    expect(dx).toBeCloseTo(1, 6);
    expect(dy).toBeCloseTo(0, 6);
    const ramp = [
      { x: 0, y: 0 },
      { x: 1, y: 1 },
      { x: 2, y: 2 },
    ];
    expect(eqHandleOffset(ramp, 1, 'l')).toEqual([-0.3333, -0.3333]);
    expect(eqHandleOffset([{ x: 0, y: 0 }, { x: 0.06, y: 0 }], 0, 'r')[0]).toBe(EQ_HANDLE_MIN_DX);
  });

  it('a dragged handle bends the curve that renders, and Ctrl\u2019s reset brings the automatic one back', () => {
    const plain = evalCurve(eq, -0.5, { interp: 'tangent' });
    const steep = eqDragHandle(eq, 1, 'r', 1, 1);
    const bent = evalCurve(steep, -0.5, { interp: 'tangent' });
    expect(bent).toBeGreaterThan(plain + 0.1);
    // Smooth interpolation ignores handles, so the same points draw the plain curve.
    expect(evalCurve(steep, -0.5, { interp: 'smooth' })).toBeCloseTo(evalCurve(eq, -0.5, { interp: 'smooth' }), 9);
    const reset = eqResetHandles(steep, 1);
    expect(reset[1]).toEqual({ x: -1, y: 0.5 });
    expect(evalCurve(reset, -0.5, { interp: 'tangent' })).toBeCloseTo(plain, 9);
  });

  it('a press within 9 pixels of a handle end takes that handle, beyond it none', () => {
    const toScreen = (x: number, y: number): [number, number] => [100 + x * 20, 100 - y * 40];
    // Point 1 at (80, 80); its automatic right handle end at (100, 80), left at (60, 80).
    expect(eqHitHandle(eq, 1, 104, 83, toScreen)).toBe('r');
    expect(eqHitHandle(eq, 1, 55, 78, toScreen)).toBe('l');
    expect(eqHitHandle(eq, 1, 80, 60, toScreen)).toBeNull();
    expect(eqHitHandle(eq, 5, 80, 80, toScreen)).toBeNull();
  });
});

const band = (low: number, high: number, feather: number, invert = false): LevelsBand => ({ low, high, feather, invert });

describe('levels in band mode', () => {
  it.each([
    ['inside the band', band(0.3, 0.6, 0.1), 0.45, 1],
    ['at its low end', band(0.3, 0.6, 0.1), 0.3, 1],
    ['half a feather below it', band(0.3, 0.6, 0.1), 0.25, 0.5],
    ['half a feather above it', band(0.3, 0.6, 0.1), 0.65, 0.5],
    ['a feather beyond it', band(0.3, 0.6, 0.1), 0.71, 0],
    ['with no feather, just outside', band(0.3, 0.6, 0), 0.2999, 0],
    ['inverted, inside the band', band(0.3, 0.6, 0.1, true), 0.45, 0],
    ['inverted, far outside', band(0.3, 0.6, 0.1, true), 0.95, 1],
  ] as const)('the weight %s', (_, b, y, want) => {
    expect(bandLevelsWeight(y, b)).toBeCloseTo(want, 6);
  });

  it('reads its parameters under the node\u2019s names, clamped, with the mask\u2019s defaults', () => {
    expect(levelsBandOf({}, LUMINANCE_BAND_KEYS)).toEqual(band(0, 1, 0.1));
    expect(levelsBandOf({ low: -1, high: 3, feather: Number.NaN, invert: 1 })).toEqual(band(0, 1, 0.1, true));
    expect(levelsBandOf({ lo: 0.2, hi: 0.4, soft: 0.3, flip: 0 }, { low: 'lo', high: 'hi', feather: 'soft', invert: 'flip' })).toEqual(band(0.2, 0.4, 0.3));
  });

  it.each([
    ['black passes white freely', 'black', 0.8, { low: 0.8 }],
    ['white passes black freely', 'white', 0.1, { high: 0.1 }],
    ['black stops at the axis', 'black', -0.4, { low: 0 }],
    ['the left soft handle sets the feather below the band', 'black_soft', 0.15, { feather: 0.15 }],
    ['the right soft handle sets the same feather above it', 'white_soft', 0.7, { feather: 0.1 }],
    ['a soft handle dragged into the band leaves no feather', 'white_soft', 0.5, { feather: 0 }],
  ] as const)('%s', (_, handle, x, want) => {
    expect(bandDrag(handle, x, band(0.3, 0.6, 0.1))).toEqual(want);
  });

  it('the soft handles stand a feather beyond the ends, and a tie goes to the end', () => {
    expect(bandHandles(band(0.3, 0.6, 0.1))).toEqual({ black: 0.3, white: 0.6, black_soft: 0.19999999999999998, white_soft: 0.7 });
    expect(bandHandles(band(0.05, 0.98, 0.2))).toMatchObject({ black_soft: 0, white_soft: 1 });
    expect(bandHit(0.005, band(0, 1, 0), 0.04)).toBe('black');
    expect(bandHit(0.21, band(0.3, 0.6, 0.1), 0.04)).toBe('black_soft');
    expect(bandHit(0.45, band(0.3, 0.6, 0.1), 0.04)).toBeNull();
  });

  it('the drawn weight is 97 samples, flipped by invert', () => {
    const shown = bandWeightSamples(band(0.25, 0.5, 0.125));
    const flipped = bandWeightSamples(band(0.25, 0.5, 0.125, true));
    expect(shown).toHaveLength(97);
    shown.forEach(([x, w], i) => {
      expect(flipped[i][0]).toBe(x);
      expect(w + flipped[i][1]).toBeCloseTo(1, 9);
    });
  });
});

describe('black-and-white curves', () => {
  it.each([
    ['', 'tangent'],
    ['smooth', 'smooth'],
    ['linear', 'linear'],
    ['bezier', 'tangent'],
    [undefined, 'tangent'],
  ] as const)('interpolation text %j reads as %s', (text, want) => {
    expect(interpOf(text)).toBe(want);
  });

  it.each([
    ['an empty text', ''],
    ['a broken text', '[{"x":0,'],
    ['a record', '{"x":0,"y":0}'],
    ['a single point', '[{"x":40,"y":60}]'],
    ['entries without numbers', '[{"x":"0","y":0},{"x":100}]'],
    ['too many points', JSON.stringify(Array.from({ length: 1025 }, (_, i) => ({ x: i / 10, y: 0 })))],
  ])('a depth curve from %s shows the straight ramp the render falls back on', (_, text) => {
    const read = readCurve(text);
    const shown = read.length >= 2 ? read : DEFAULT_DEPTH_CURVE;
    expect(shown).toEqual([
      { x: 0, y: 0 },
      { x: 100, y: 100 },
    ]);
    expect(evalCurve(shown, 25, { interp: interpOf('') })).toBeCloseTo(25, 6);
  });

  it('the infrared fold opens on the dials\u2019 curve, so the first drawn point starts from what renders', () => {
    const dials = infraredCurve({ ir_foliage: 3, ir_sky: -2, ir_water: -1, ir_skin: 0.5 });
    expect(dials.map((p) => p.x)).toEqual([20, 60, 110, 150, 190, 230, 270, 320]);
    expect(dials[1].y).toBeCloseTo(0.2 * 3 + 0.4 * 0.5, 9);
    expect(dials[6].y).toBeCloseTo(-1.6, 9);
    // Hue wraps: just below 360 and just above 0 lie on one segment between 320 and 380.
    expect(evalCurve(dials, 359.9, { period: 360 })).toBeCloseTo(evalCurve(dials, -0.1, { period: 360 }), 9);
  });
});

describe('the hue curve as it renders', () => {
  it.each([
    ['an empty text', ''],
    ['a single picked point', '[{"x":30,"y":1}]'],
    ['a text that is not a list', '{"x":30}'],
  ])('%s is edited from six flat points, since fewer than two render nothing', (_, text) => {
    const shown = bwHueCurve(text);
    expect(shown.map((p) => p.x)).toEqual([0, 60, 120, 180, 240, 300]);
    expect(shown.every((p) => p.y === 0)).toBe(true);
  });

  it('a stored curve of two or more points is kept as it is', () => {
    expect(bwHueCurve('[{"x":200,"y":1},{"x":20,"y":-1}]')).toEqual([
      { x: 20, y: -1 },
      { x: 200, y: 1 },
    ]);
  });
});
