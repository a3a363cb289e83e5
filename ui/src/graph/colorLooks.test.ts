// Edge cases of the curve texts, colour helpers and look tables: reading curves and bands,
// harmony snapping, hue-range picks, white balance from a neutral, old checker fits, the wheel
// hue table, flare and character suggestions and lens presets.
import { describe, expect, it } from 'vitest';
import {
  colorText,
  convertLegacyFit,
  nextNameFormat,
  perceptualToWheel,
  pickBand,
  pickHueRange,
  readBands,
  snapHue,
  srgb8ToOklch,
  wbFromNeutral,
  wbGains,
  wheelToPerceptual,
  writeBands,
} from './colorMath';
import { evalCurve, niceAxisStep, readCurve, readRecolorCurves, roundToStep, toneEqCurve, writeRecolorCurves, RECOLOR_CURVE_IDS } from './curves';
import { lookNeedsDepth, looksOf, readLensPresets, saveLensPreset, suggestedCharacter, suggestedFlarePreset } from './looks';

describe('curve texts', () => {
  it('reads only finite points, handles only as pairs, sorted by x; anything else is empty', () => {
    expect(readCurve('[{"x":2,"y":1},{"x":"a","y":0},{"x":1,"y":0,"l":[1],"r":[0.1,0.2]}]')).toEqual([
      { x: 1, y: 0, r: [0.1, 0.2] },
      { x: 2, y: 1 },
    ]);
    for (const bad of ['{', '{"x":1}', '', '   ', 'null']) expect(readCurve(bad)).toEqual([]);
  });

  it('evaluates one point everywhere to its y, and no points to 0', () => {
    expect(evalCurve([{ x: 1, y: 0.25 }], -40)).toBe(0.25);
    expect(evalCurve([], 3)).toBe(0);
  });

  it('blends a hue curve at 359° with the copy of its 0° point at 360°', () => {
    const hue = [{ x: 0, y: 10 }, { x: 60, y: -20 }];
    const v = evalCurve(hue, 359, { period: 360 });
    expect(Math.abs(v - 10)).toBeLessThan(1);
    expect(evalCurve(hue, 359, { period: 360 })).toBeCloseTo(evalCurve(hue, -1, { period: 360 }), 9);
  });

  it('keeps only known Recolor ids with two points, and writes nothing for none', () => {
    const read = readRecolorCurves(JSON.stringify({ hue_sat: [{ x: 0, y: 1 }, { x: 90, y: 2 }], lum_lum: [{ x: 0, y: 0 }, { x: 1, y: 1 }], sat_hue: [{ x: 0, y: 1 }] }));
    expect(Object.keys(read)).toEqual(['hue_sat']);
    expect(writeRecolorCurves({})).toBe('');
    expect(RECOLOR_CURVE_IDS).toHaveLength(48);
  });

  it('makes a Tone Equalizer curve from its bands, else the coarse preset', () => {
    const fromBands = toneEqCurve({ ev_m4: 0, ev_0: 0.5 }, '');
    expect(fromBands.map((p) => p.x)).toEqual([-4, -3, -2, -1, 0, 1, 2, 3, 4]);
    expect(fromBands[4].y).toBe(0.5);
    expect(toneEqCurve({}, '').map((p) => p.x)).toEqual([-6, -3, 0, 3]);
    expect(toneEqCurve({ ev_0: 1 }, '[{"x":-1,"y":0.3}]')).toEqual([{ x: -1, y: 0.3 }]);
  });

  it.each([
    [0.237, 0.01, 0.24, '0.24'],
    [12.6, 1, 13, '13'],
    [-0.2, 0.25, -0.25, '-0.25'],
  ])('rounds %d to step %d as %d ("%s")', (v, step, value, text) => {
    const r = roundToStep(v, step);
    expect(r.value).toBeCloseTo(value, 12);
    expect(r.text).toBe(text);
  });

  it.each([
    [9, 0.5],
    [20, 1],
    [50, 2],
    [100, 5],
    [200, 10],
    [0.25, 0.01],
  ])('a span of %d gets an axis step of %d', (span, step) => {
    expect(niceAxisStep(span)).toBeCloseTo(step, 12);
  });
});

describe('colour helpers', () => {
  it('reads bands keeping the first of two records with one id and dropping customs without a centre and entries with a value of the wrong kind', () => {
    const bands = readBands(JSON.stringify([{ id: 'r', hue: 5 }, { id: 'r', hue: 9 }, { id: 'q' }, { id: 'c1' }, { id: 'c2', center: 40, sat: null, lum: 0.5 }, { id: 'c3', center: 40, lum: 0.5 }, { hue: 1 }]));
    expect(bands.map((b) => b.id)).toEqual(['r', 'c3']);
    expect(bands[0].hue).toBe(5);
    expect(bands[1]).toEqual({ id: 'c3', center: 40, lum: 0.5 });
    expect(writeBands([{ id: 'y', center: 109.77, wheel: [0.00005, 0] }])).toBe('');
  });

  it('refuses band picks on neutrals, on a vanished custom band and past the custom limit', () => {
    const color = (c: number) => ({ l: 0.6, c, h: 123.45, rgb: [10, 200, 30] as [number, number, number] });
    expect(pickBand([], color(0.005), null, 4)).toEqual({ refusal: 'a neutral under the cursor has no hue to band; pick a colored patch' });
    expect(pickBand([], color(0.1), 'c3', 4)).toEqual({ refusal: 'custom band c3 is gone; pick a new one instead' });
    const full = [1, 2].map((n) => ({ id: `c${n}`, center: n * 10 }));
    expect(pickBand(full, color(0.1), null, 2)).toEqual({ refusal: 'all 2 custom bands are taken; delete one in the list, or raise the limit in Preferences' });
    const made = pickBand([{ id: 'c2', center: 3 }], color(0.1), null, 4);
    expect(made).toEqual({ bands: [{ id: 'c2', center: 3 }, { id: 'c1', center: 123.5, rgb: [10, 200, 30] }] });
  });

  it.each([
    ['strength 0 leaves hues unchanged', { mode: 'complementary', anchor: 0, strength: 0 }, 170, 170],
    ['within reach moves towards the target', { mode: 'complementary', anchor: 0, strength: 100 }, 170, 170 + 10 * (1 - 10 / 45)],
    ['beyond 45° stays', { mode: 'triad', anchor: 0, strength: 100 }, 60, 60],
    ['"off" has no targets', { mode: 'off', anchor: 0, strength: 100 }, 10, 10],
    ['wraps across 0', { mode: 'analogous', anchor: 0, strength: 50 }, 350, 350 + 10 * (1 - 10 / 45) * 0.5],
  ])('harmony: %s', (_name, harmony, hue, expected) => {
    expect(snapHue(hue, harmony)).toBeCloseTo(expected, 5);
  });

  it.each([
    ['center', 100, 40, 10.04, 'center', 10, 40],
    ['add widens to the hue plus 5°', 100, 40, 140, 'add', 112.5, 65],
    ['add stops at 180', 0, 40, 179, 'add', 292.5, 180],
    ['subtract narrows to leave the hue out by 5°', 100, 60, 120, 'subtract', 92.5, 45],
    ['subtract keeps at least 2', 100, 4, 101, 'subtract', 97, 2],
  ] as const)('hue range pick %s', (_n, center, range, hue, mode, c, r) => {
    const got = pickHueRange(center, range, hue, mode);
    expect(got.range).toBeCloseTo(r, 9);
    if (mode !== 'add' || r !== 180) expect(got.center).toBeCloseTo(c, 9);
  });

  it('finds the white balance that makes a picked colour neutral', () => {
    const gains = wbGains(4000, 20);
    const neutral = wbFromNeutral([0.5 * gains[0], 0.5 * gains[1], 0.5 * gains[2]], 4000, 20);
    expect(neutral).toEqual({ temperature: 6500, tint: 0 });
    const warm = wbFromNeutral([0.8, 0.5, 0.3], 6500, 0);
    expect(warm.temperature).toBeLessThan(6500);
    expect(wbFromNeutral([1, 1e-9, 1e-9], 6500, 0).temperature).toBeGreaterThanOrEqual(2000);
  });

  it('has the back end\'s gains: a black body against 6500 K, far stronger on the warm side', () => {
    // The same numbers as the engine's white-balance checks.
    for (const [t, r, b] of [
      [3000, 0.50680507, 3.28755781],
      [26000, 1.43061781, 0.5279383],
      [2000, 0.27264636, 33.32881054],
      [650, 0.27264636, 33.32881054],
    ] as const) {
      const g = wbGains(t, 0);
      expect(g[0]).toBeCloseTo(r, 6);
      expect(g[1]).toBe(1);
      expect(g[2]).toBeCloseTo(b, 5);
    }
    expect(wbGains(6500, 0)).toEqual([1, 1, 1]);
    expect(wbGains(6500, 150)[1]).toBeCloseTo(0.55, 12);
  });

  it.each([
    ['a grey card under warm light', [150, 128, 100]],
    ['a tungsten-lit patch', [176, 128, 70]],
    ['shade', [112, 128, 150]],
    ['a green cast', [120, 140, 115]],
  ] as const)('balances %s to within a level once rounded', (_what, srgb) => {
    const lin = srgb.map((v) => ((v / 255 + 0.055) / 1.055) ** 2.4) as [number, number, number];
    const wb = wbFromNeutral(lin, 6500, 0);
    const g = wbGains(wb.temperature, wb.tint);
    const out = lin.map((c, i) => 255 * (c * g[i] <= 0.0031308 ? 12.92 * c * g[i] : 1.055 * (c * g[i]) ** (1 / 2.4) - 0.055));
    expect(Math.max(...out) - Math.min(...out)).toBeLessThan(1);
  });

  it('turns an old checker fit into the current order by the white-balance gains', () => {
    const fit = { matrix: [1, 0, 0, 0, 1, 0, 0, 0.5, 1], set_wb: true, order: 'wb_then_checker', gains: [2, 1, 4] };
    const converted = convertLegacyFit(fit)!;
    expect(converted.order).toBe('checker_then_wb');
    expect(converted.matrix[7]).toBeCloseTo(0.5 * (1 / 4), 12);
    expect(convertLegacyFit({ ...fit, order: 'checker_then_wb' })).toBeNull();
    expect(convertLegacyFit({ ...fit, set_wb: false })).toBeNull();
  });

  it('maps wheel hues to perceptual ones through the table, and back', () => {
    expect(wheelToPerceptual(0)).toBeCloseTo(21.88, 9);
    expect(wheelToPerceptual(360)).toBeCloseTo(21.88, 9);
    expect(wheelToPerceptual(7.5)).toBeCloseTo((21.88 + 39.16) / 2, 9);
    for (const w of [0, 33, 180, 300, 350]) expect(perceptualToWheel(wheelToPerceptual(w))).toBeCloseTo(w, 6);
  });

  it('names colours in the three formats, cycling rgb, cmy, hex', () => {
    expect(colorText([255, 128, 0], 'rgb')).toBe('255 128 0');
    expect(colorText([255, 128, 0], 'cmy')).toBe('0% 50% 100%');
    expect(colorText([255, 128, 0], 'hex')).toBe('#FF8000');
    expect(['rgb', 'cmy', 'hex'].map(nextNameFormat)).toEqual(['cmy', 'hex', 'rgb']);
    expect(srgb8ToOklch(255, 255, 255).c).toBeLessThan(0.001);
  });
});

describe('look tables', () => {
  it('marks looks that read depth', () => {
    const recolor = looksOf('Recolor');
    expect(recolor.filter(lookNeedsDepth).map((l) => l.id).sort()).toEqual(['recolor-cool-distance', 'recolor-warm-subject']);
    expect(looksOf('Tone Equalizer').some(lookNeedsDepth)).toBe(false);
  });

  it.each([
    ['24-70mm f/2.8', 50, 'zoom'],
    ['Prime 20mm', 20, 'wide'],
    ['Tele 200', 200, 'tele'],
    ['Nifty 50', 50, 'prime'],
    ['Unknown', null, 'prime'],
  ] as const)('the lens "%s" at %s mm suggests the flare preset %s', (name, focal, preset) => {
    expect(suggestedFlarePreset(name, focal)).toBe(preset);
  });

  it.each([
    ['HELIOS 44-2 58mm', 'helios'],
    ['Canon 50mm f/0.95', 'canon095'],
    ['Canon 50mm f/1.4', null],
    ['Jupiter-9', 'jupiter9'],
  ])('the lens "%s" suggests the character %s', (name, id) => {
    expect(suggestedCharacter(name)).toBe(id);
  });

  it('saves a lens preset over one of the same name, keeping its id, and reads stored lists leniently', () => {
    const list = readLensPresets([{ id: 'lp1', name: 'Old', params: { distortion: 3 } }, { id: 2, name: 'x', params: {} }, 'junk']);
    expect(list).toHaveLength(1);
    expect(list[0].params.vignette_mid).toBe(50);
    const saved = saveLensPreset(list, '  old ', { distortion: 9 }, {}, 77);
    expect(saved).toHaveLength(1);
    expect(saved[0].id).toBe('lp1');
    expect(saved[0].params.distortion).toBe(9);
    expect(saveLensPreset(list, 'New', {}, {}, 77).map((p) => p.id)).toEqual(['lp1', 'lp77']);
  });
});
