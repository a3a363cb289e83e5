import { describe, expect, it } from 'vitest';
import { exposureHistogram, eqAddAt, eqAxes, eqDrag, eqDragHandle, eqHandleOffset, TONE_EQ_AXES } from './eqMath';
import { autoWhiteBalance, levelsDrag, levelsWeight, levelsHandles, levelsOf, mixerTotal, pressCurve, tonerChoice, zoneOf, zoneValue, ZONE_NAMES, ZONE_V } from './toneMath';
import { developmentName, filmHint, filterHint, flipHint, turnHint, zoneHelp } from './MeasureFaces';
import { wbGains } from '../graph/colorMath';

const rgba = (pixels: number[][]) => Uint8ClampedArray.from(pixels.flatMap(([r, g, b]) => [r, g, b, 255]));

describe('levels handles', () => {
  const v = levelsOf({ black: 0.1, white: 0.6, gamma: 1, black_soft: 0, white_soft: 0 });
  it.each([
    ['black dragged past white stops 0.02 below it', 'black', 0.9, 0.58],
    ['black below 0 stops at 0', 'black', -0.3, 0],
    ['white dragged under black stops 0.02 above it', 'white', 0, 0.12],
    ['gamma at the middle of the span is 1', 'gamma', 0.35, 1],
    ['gamma near black is held at 4', 'gamma', 0.1, 4],
    ['gamma near white is held at 0.25', 'gamma', 0.6, 0.25],
    ['black soft a quarter of the span up is 100', 'black_soft', 0.225, 100],
    ['black soft an eighth up is 50', 'black_soft', 0.1625, 50],
    ['white soft past its reach is 100', 'white_soft', 0.2, 100],
  ] as const)('%s', (_, handle, x, want) => {
    expect(levelsDrag(handle, x, v)).toBeCloseTo(want, 3);
  });

  it('places each handle where a drag to that place writes the same value', () => {
    const w = levelsOf({ black: 0.05, white: 0.9, gamma: 1.6, black_soft: 40, white_soft: 20 });
    const at = levelsHandles(w);
    for (const h of ['gamma', 'black_soft', 'white_soft'] as const) expect(levelsDrag(h, at[h], w)).toBeCloseTo(w[h], 1);
  });
});

describe('zones', () => {
  it.each([
    [ZONE_V, 5],
    [0.4613561, 5],
    [1, 10],
    [0, 0],
    [zoneValue(3) + 0.001, 3],
    [zoneValue(8) - 0.001, 8],
    [Number.NaN, 0],
  ])('display value %f is zone %i', (v, z) => expect(zoneOf(v)).toBe(z));

  it('names the zones in Roman numerals in every message', () => {
    expect(ZONE_NAMES).toHaveLength(11);
    expect(zoneHelp({ zone: 5, first: null }, null, false)).toContain('Zone V chosen.');
    expect(zoneHelp({ zone: 7, first: { zone: 5 } }, null, true)).toBe('Zone VII chosen for the second spot. Click that spot on the photograph: Film > Development moves so it lands and Zone V holds.');
    expect(zoneHelp(null, 10, false)).toMatch(/^Zone X: hover/);
  });
});

describe('auto white balance', () => {
  it('refuses an all-black frame as unreadable', () => {
    expect(autoWhiteBalance(rgba([[0, 0, 0], [3, 2, 1]]), 6500, 0)).toEqual({ refusal: 'Auto white balance could not read the frame' });
  });
  it('finds nothing to balance on a neutral frame at the camera balance', () => {
    expect(autoWhiteBalance(rgba([[120, 120, 120]]), 6500, 0)).toEqual({ refusal: 'Auto white balance found nothing to balance' });
  });
  it('cools a warm frame: the solved gains bring its mean to neutral', () => {
    const out = autoWhiteBalance(rgba([[180, 160, 140]]), 6500, 0);
    if ('refusal' in out) throw new Error(out.refusal);
    expect(out.temperature).toBeLessThan(6500);
    const lin = [180, 160, 140].map((v) => ((v / 255 + 0.055) / 1.055) ** 2.4);
    const g = wbGains(out.temperature, out.tint);
    const balanced = lin.map((c, i) => c * g[i]);
    const mean = balanced.reduce((a, b) => a + b) / 3;
    for (const c of balanced) expect(Math.abs(c - mean) / mean).toBeLessThan(0.02);
  });
});

describe('mixer and toner', () => {
  it.each([
    [40, 40, 40, '120%', 'away from 100%'],
    [30, 59, 11, '100%', 'brightness matches'],
  ])('weights %i, %i, %i show %s', (r, g, b, text, note) => {
    const t = mixerTotal(r, g, b);
    expect(t.text).toBe(text);
    expect(t.note).toContain(note);
  });
  it.each([
    ['selenium', 0, { text: { toner: 'selenium' }, values: { toning: 50 } }],
    ['sepia', 30, { text: { toner: 'sepia' } }],
    ['', 0, { text: { toner: '' } }],
  ])('toner %s on toning %i', (toner, toning, want) => expect(tonerChoice(toner, toning)).toEqual(want));
});

describe('tone equaliser points', () => {
  const points = [{ x: -6, y: 0 }, { x: -3, y: 0.5 }, { x: 0, y: 0 }, { x: 3, y: 0 }];
  it('moves the point within 1% of the span instead of inserting', () => {
    const p = pressCurve(points, -3 + 0.005 * 9, 9, () => 0.2);
    expect(p).toMatchObject({ index: 1, inserted: false });
    expect(p.points).toHaveLength(4);
  });
  it('inserts a point on the curve farther away', () => {
    const p = pressCurve(points, -2, 9, () => 0.3);
    expect(p).toMatchObject({ index: 2, inserted: true });
    expect(p.points[2]).toEqual({ x: -2, y: 0.3 });
  });
  it('a double-click 0.1 stops from a point adds nothing', () => {
    expect(eqAddAt(points, -2.9, 0.4)).toBeNull();
    expect(eqAddAt(points, -1.5, 0.2)).toHaveLength(5);
  });
  it('keeps a dragged point 0.05 stops from its neighbours and in range', () => {
    expect(eqDrag(points, 1, 0.5, 5, false)[1]).toEqual({ x: -0.05, y: 2 });
    expect(eqDrag(points, 1, -4.1, 0.37, true)[1]).toEqual({ x: -4, y: 0.25 });
  });
  it('bins exposures four to a stop and counts those beyond the axis', () => {
    const h = exposureHistogram(rgba([[0, 0, 0], [255, 255, 255], [118, 118, 118]]));
    expect(h.bins).toHaveLength(36);
    expect(h.below).toBeCloseTo(1 / 3);
    expect(h.above).toBeCloseTo(0);
    expect(h.bins.reduce((a, b) => a + b)).toBeCloseTo(2 / 3);
  });
});

describe('film and filter words', () => {
  it.each([
    [0, 'N'],
    [1, 'N+1'],
    [-2, 'N-2'],
  ])('development %i is %s', (d, name) => expect(developmentName(d)).toBe(name));

  it('names the stock a filter sits on, or a panchromatic film', () => {
    expect(filterHint('w25', 'hp5')).toBe('25 red: modeled on Wratten 25 (A), a sharp cut at about 600 nm, on HP5 Plus');
    expect(filterHint('w25', '')).toMatch(/on a panchromatic film$/);
    expect(filterHint('', 'trix')).toMatch(/None: the mixer decides, unless a stock is on, and Tri-X 400 is\.$/);
    expect(filmHint('trix')).toMatch(/^Tri-X 400: modeled on Kodak Tri-X 400/);
  });
});

describe('the point-curve editor on other axes', () => {
  // Recolor's Hue input turned into Sat: hue 0..360 across (periodic, 40 degrees to the
  // equaliser's stop), -100..100 up, Shift snaps of 10 both ways.
  const hue = eqAxes([0, 360], [-100, 100], 10, 10, true);
  const six = Array.from({ length: 6 }, (_, i) => ({ x: i * 60, y: 0 }));
  it('scales the gaps to the span and leaves the equaliser its own', () => {
    expect(hue.unit).toBe(40);
    expect(eqAxes([-6, 3], [-2, 2], 0.25, 0.25)).toEqual({ ...TONE_EQ_AXES, periodic: false });
  });
  it.each([
    ['5 degrees from a point adds nothing', 65, null],
    ['7 degrees from a point adds one', 67, 7],
    ['across the wrap, 3 degrees before the first point, adds nothing', 357, null],
    ['off the axis adds nothing', 361, null],
  ] as const)('a double-click %s', (_, x, length) => {
    const next = eqAddAt(six, x, 12, hue);
    expect(next === null ? null : next.length).toBe(length);
    if (next) expect(next.find((p) => p.x === x)).toEqual({ x, y: 12 });
  });
  it('a dragged point stays 2 degrees from its neighbours, its value in the output range, Shift snapping both by 10', () => {
    expect(eqDrag(six, 2, 250, 180, false, hue)[2]).toEqual({ x: 178, y: 100 });
    expect(eqDrag(six, 2, 134, -33, true, hue)[2]).toEqual({ x: 130, y: -30 });
    expect(eqDrag(six, 5, 400, 0, false, hue)[5].x).toBe(360);
  });
  it('a handle keeps 2 degrees on its side of the point, the opposite one mirrored', () => {
    const next = eqDragHandle(six, 2, 'r', -10, 30, hue);
    expect(next[2].r).toEqual([2, 30]);
    expect(next[2].l).toEqual([-2, -30]);
    expect(eqHandleOffset(six, 2, 'l', hue)).toEqual([-20, 0]);
  });
});

describe('the levels weight curve', () => {
  const at = (black: number, white: number, gamma: number, black_soft: number, white_soft: number) => ({ black, white, gamma, black_soft, white_soft });
  it.each<[string, ReturnType<typeof at>, number, number]>([
    ['the straight rise halfway', at(0.2, 0.8, 1, 0, 0), 0.5, 0.5],
    ['below black', at(0.2, 0.8, 1, 0, 0), 0.1, 0],
    ['above white', at(0.2, 0.8, 1, 0, 0), 0.9, 1],
    ['the toe at black: a quarter of the knee', at(0, 1, 1, 100, 0), 0, 0.0625],
    ['the toe meets the rise at its reach', at(0, 1, 1, 100, 0), 0.25, 0.25],
    ['the shoulder at white', at(0, 1, 1, 0, 100), 1, 0.9375],
    ['gamma 2 lifts a quarter to a half', at(0, 1, 2, 0, 0), 0.25, 0.5],
  ])('%s', (_, v, x, w) => expect(levelsWeight(x, v)).toBeCloseTo(w, 9));
});

describe('the flip and turn buttons', () => {
  const bypassed = "the Crop & Rotate node is bypassed in the graph; switch it on and the photograph flips with its crop";
  it.each([
    ['h', false, null, 'Flip Horizontal: mirror the photograph left for right, with every edit on it'],
    ['v', true, null, 'Flip Vertical: on, the photograph and every edit on it mirrored top for bottom; click to put it back'],
    ['h', true, bypassed, `Flip Horizontal: ${bypassed}`],
  ] as const)('Flip %s (on %s) with the refusal %j reads %j', (axis, on, refusal, hint) => {
    expect(flipHint(axis, on, refusal)).toBe(hint);
  });

  it.each([
    [1, null, 'Rotate 90° Right: turn the photograph a quarter turn clockwise, with every edit on it.'],
    [-1, null, 'Rotate 90° Left: turn the photograph a quarter turn counterclockwise, with every edit on it.'],
    [-1, 'open a photograph to rotate it', 'Rotate 90° Left: open a photograph to rotate it'],
  ] as const)('a turn of %d with the refusal %j reads %j', (quarters, refusal, hint) => {
    expect(turnHint(quarters, refusal)).toBe(hint);
  });
});
