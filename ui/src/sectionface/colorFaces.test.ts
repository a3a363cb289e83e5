import { describe, expect, it } from 'vitest';
import { pickBand, readBands, wheelToPerceptual, writeBands, type Band } from '../graph/colorMath';
import { readSurfaces, writeSurfaces } from '../graph/curves';
import {
  BEND_AT_SOURCE,
  BEND_RADIUS,
  BEND_UNITS,
  BEND_NO_ENGINE,
  BEND_NOTHING,
  bendCloud,
  frameCloud,
  bendOf,
  bendStatus,
  blurredCloud,
  type ChannelFilter,
  type Cloud,
  cellForInput,
  cellOf,
  cellRange,
  deleteBand,
  fitPairHandle,
  guardAdvice,
  guardBars,
  guardGate,
  guardReach,
  hsvOf,
  hueHistogram,
  AXIS_BINS,
  coverageHistogram,
  satHistogram,
  movedColor,
  newBandHint,
  pairColorOf,
  pasteCurve,
  puckOf,
  puckText,
  readClip,
  readHistogram,
  readPairs,
  renameBand,
  resetBand,
  separation,
  sliderKey,
  sliderText,
  surfaceDrag,
  wheelAt,
  wheelKeyStep,
  withBandGrade,
  withSurfaceCell,
  writeCsetCurves,
  writePairs,
  type ColorPair,
} from './colorFaces';

const customs = (n: number): Band[] => Array.from({ length: n }, (_, i) => ({ id: `c${i + 1}`, center: 40 * (i + 1) }));

describe('Color Tune bands text', () => {
  it.each([
    ['a record instead of a list', JSON.stringify({ id: 'r', sat: -50 }), []],
    ['a number', '12', []],
    ['not JSON', '[{"id":"r",', []],
    ['blank', '   ', []],
    ['an entry with a string hue among good ones', JSON.stringify([{ id: 'r', hue: '5' }, { id: 'g', sat: -20 }, { id: 'c1', center: 200, name: 'Sky' }]), ['g', 'c1']],
    ['a wheel that is not a pair of numbers', JSON.stringify([{ id: 'b', wheel: [0.2, 'x'] }, { id: 'y', lum: 1 }]), ['y']],
    ['an rgb with a NaN stand-in', JSON.stringify([{ id: 'c1', center: 10, rgb: [1, null, 3] }, { id: 'c2', center: 20 }]), ['c2']],
    ['a name that is not a text', JSON.stringify([{ id: 'c1', center: 10, name: 7 }]), []],
    ['entries that are not records', JSON.stringify([null, 3, 'r', [], { id: 'm', vib: 10 }]), ['m']],
  ])('%s', (_what, text, ids) => {
    expect(readBands(text).map((b) => b.id)).toEqual(ids);
  });

  it('keeps custom bands past a lowered limit, so the next write loses none, and refuses a new pick', () => {
    const text = JSON.stringify([...['r', 'y', 'g', 'c', 'b', 'm'].map((id) => ({ id, sat: 5 })), ...customs(6)]);
    const read = readBands(text);
    expect(read).toHaveLength(12);
    const graded = withBandGrade(read, 'r', { sat: 10 });
    expect(readBands(writeBands(graded)).filter((b) => /^c\d/.test(b.id)).map((b) => b.id)).toEqual(['c1', 'c2', 'c3', 'c4', 'c5', 'c6']);
    expect(newBandHint(read, 4).refused).toBe(true);
  });

  it('keeps the puck inside the unit disc and a text too long to read as no band', () => {
    expect(readBands(JSON.stringify([{ id: 'r', wheel: [3, 4] }]))[0].wheel).toEqual([0.6, 0.8]);
    expect(readBands(`[${'{"id":"r","sat":1},'.repeat(10000)}{"id":"g"}]`)).toEqual([]);
  });

  it('resetting a fixed band removes it from the stored list, a custom band stays', () => {
    const bands: Band[] = [
      { id: 'r', center: 29.23, sat: -100, wheel: [0.3, 0.1] },
      { id: 'c1', center: 200, sat: 40, name: 'Sky', rgb: [10, 20, 200] },
    ];
    expect(JSON.parse(writeBands(resetBand(bands, 'r')))).toEqual([{ id: 'c1', center: 200, sat: 40, name: 'Sky', rgb: [10, 20, 200] }]);
    expect(JSON.parse(writeBands(resetBand(bands, 'c1')))).toEqual([{ id: 'r', center: 29.23, sat: -100, wheel: [0.3, 0.1] }, { id: 'c1', center: 200, name: 'Sky', rgb: [10, 20, 200] }]);
    expect(writeBands(resetBand([{ id: 'r', center: 29.23, sat: -100 }], 'r'))).toBe('');
  });

  it('grading a fixed band adds it at its centre; a band back at neutral is not written', () => {
    const graded = withBandGrade([], 'g', { sat: -100 });
    expect(graded).toEqual([{ id: 'g', center: 142.5, sat: -100 }]);
    expect(writeBands(withBandGrade(graded, 'g', { sat: 0 }))).toBe('');
    expect(withBandGrade([], 'c9', { sat: 10 })).toEqual([]);
  });

  it('the fifth custom pick with the limit at 4 is refused with the limit hint', () => {
    const four = customs(4);
    expect(newBandHint(four, 4)).toEqual({
      hint: 'Pick a color on the photo for a new custom band. All 4 custom bands are taken: delete one in the list, or raise the limit in Preferences',
      refused: true,
    });
    expect(newBandHint(customs(3), 4).refused).toBe(false);
    expect(pickBand(four, { l: 0.6, c: 0.1, h: 120, rgb: [10, 200, 20] }, null, 4)).toEqual({ refusal: 'all 4 custom bands are taken; delete one in the list, or raise the limit in Preferences' });
  });

  it('renames, clears a name and deletes the selected band back to R', () => {
    const bands = customs(2);
    expect(renameBand(bands, 'c1', "  Bride's skin ")[0].name).toBe("Bride's skin");
    expect(renameBand([{ ...bands[0], name: 'x' }], 'c1', '   ')[0]).toEqual({ id: 'c1', center: 40 });
    expect(deleteBand(bands, 'c2', 'c2')).toEqual({ bands: [bands[0]], selected: 'r' });
    expect(deleteBand(bands, 'c2', 'g').selected).toBe('g');
  });
});

describe('Color Tune controls', () => {
  it.each([
    [1.234, -2, 2, '1.23'],
    [-0.5, -2, 2, '-0.50'],
    [42.4, -100, 100, '42'],
    [7.6, 5, 120, '8'],
  ])('a slider at %s over %s..%s reads %s', (v, lo, hi, text) => {
    expect(sliderText(v, lo, hi)).toBe(text);
  });

  it.each([
    ['ArrowRight', 0, -100, 100, 2],
    ['ArrowLeft', -100, -100, 100, -100],
    ['ArrowUp', 0, -2, 2, 0.04],
    ['Home', 30, 5, 120, 5],
    ['End', 30, 5, 120, 120],
    ['a', 30, 5, 120, null],
  ])('%s from %s over %s..%s steps to %s', (key, v, lo, hi, next) => {
    expect(sliderKey(key, v, lo, hi)).toBe(next);
  });

  it('the wheel puck points at the band hue through the wheel mapping and round-trips', () => {
    // A press straight up on the wheel is wheel hue 90, band hue 131.12.
    const w = wheelAt(0, -42, 100);
    expect(Math.hypot(w[0], w[1])).toBeCloseTo(1, 4);
    expect((Math.atan2(w[1], w[0]) * 180) / Math.PI).toBeCloseTo(131.12, 2);
    const puck = puckOf(w);
    expect(puck.x).toBeCloseTo(0.5, 4);
    expect(puck.y).toBeCloseTo(0.08, 4);
    expect(puckText(w)).toBe('Hue 131 degrees, strength 100 percent');
    for (const angle of [0, 33, 180, 300]) {
      const a = (angle * Math.PI) / 180;
      const got = wheelAt(Math.cos(a) * 20, -Math.sin(a) * 20, 100);
      expect((((Math.atan2(got[1], got[0]) * 180) / Math.PI + 360) % 360)).toBeCloseTo(wheelToPerceptual(angle), 2);
    }
  });

  it('arrow keys move the puck by 0.05, 0.01 with Shift, and never past the rim', () => {
    expect(wheelKeyStep('ArrowRight', undefined, false)).toEqual([0.05, 0]);
    expect(wheelKeyStep('ArrowDown', [0.1, 0.1], true)).toEqual([0.1, 0.09]);
    const rim = wheelKeyStep('ArrowRight', [1, 0], false)!;
    expect(Math.hypot(rim[0], rim[1])).toBeCloseTo(1, 9);
    expect(wheelKeyStep('Enter', [0, 0], false)).toBeNull();
  });
});

describe('Color Bend', () => {
  /** A w × h picture filled by `at`. */
  const picture = (w: number, h: number, at: (x: number, y: number) => [number, number, number]) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) data.set([...at(x, y), 255], (y * w + x) * 4);
    return data;
  };

  it('a target dragged onto the source asks to drag it off; nothing in reach asks for Grab', () => {
    const bend = bendOf({ src_hue: 30, src_sat: 0.5, dst_hue: 30, dst_sat: 0.5 });
    expect(bendStatus(bend, { engine: true, masked: false, share: 0.3 })).toBe(BEND_AT_SOURCE);
    expect(bendStatus({ ...bend, dst_hue: 60 }, { engine: true, masked: false, share: 0 })).toBe(BEND_NOTHING);
    expect(bendStatus({ ...bend, dst_hue: 60 }, { engine: true, masked: false, share: 0.256 })).toBe('26% of this frame is in reach.');
    expect(bendStatus(bend, { engine: false, masked: false, share: 0.3 })).toBe(BEND_NO_ENGINE);
  });

  it('the cloud of a half red, half dark frame sits on the red rim; darks and filtered channels stay out', () => {
    const data = picture(40, 20, (x) => (x < 20 ? [220, 20, 20] : [5, 5, 5]));
    const cloud = bendCloud(data, 40, 20, 208);
    expect(cloud.samples.length / 2).toBe(100);
    expect(cloud.densest!.hue < 10 || cloud.densest!.hue > 350).toBe(true);
    expect(cloud.densest!.sat).toBeGreaterThan(0.8);
    expect(bendCloud(data, 40, 20, 208, 'g').samples.length).toBe(0);
    expect(bendCloud(data, 40, 20, 208, 'g').densest).toBeNull();
  });

  it.each([
    [208, 1, 208],
    [208, 3, 624],
    [400, 3, 1024],
  ])('a disc shown %d across at a pixel ratio of %d has a cloud of %d cells a side', (shown, dpr, cells) => {
    const data = picture(40, 20, (x) => (x < 20 ? [220, 20, 20] : [5, 5, 5]));
    expect(frameCloud({ data, width: 40, height: 20 }, shown, dpr).size).toBe(cells);
  });
});

describe('Recolor cells and paste', () => {
  it.each([
    ['lum', 'lum', 'lum_hue'],
    ['lum', 'sat', 'lum_sat'],
    ['hue', 'lum', 'hue_lum'],
    ['huelum', 'vib', 'huelum_vib'],
  ] as const)('input %s with output %s gives the cell %s', (input, output, cell) => {
    expect(cellForInput(input, output)).toBe(cell);
  });

  it('an unknown cell falls back to hue_sat and spread reads -100..100 %', () => {
    expect(cellOf('lum_lum')).toEqual({ input: 'hue', output: 'sat' });
    expect(cellRange('hue', 'hue', true)).toEqual({ lo: -100, hi: 100, unit: '%', snap: 10 });
    expect(cellRange('hue', 'hue', false).hi).toBe(60);
  });

  it('pasting a Hue-input curve onto a Sat-input cell is refused with the explanation', () => {
    const clip = readClip({ by: 'hue', points: [{ x: 0, y: 0 }, { x: 200, y: 30 }], range: [-60, 60], label: 'Hue to Hue' })!;
    expect(pasteCurve(clip, 'sat', { lo: -100, hi: 100 })).toEqual({ refusal: 'The copied Hue to Hue curve selects by Hue; it pastes onto another Hue row, not onto Sat' });
  });

  it('a paste onto the same input rescales values and handles to the output range', () => {
    const clip = readClip({ by: 'hue', points: [{ x: 0, y: -60 }, { x: 200, y: 30, l: [-10, 6], r: [10, -6] }], range: [-60, 60], label: 'Hue to Hue' })!;
    expect(pasteCurve(clip, 'hue', { lo: -2, hi: 2 })).toEqual({ points: [{ x: 0, y: -2 }, { x: 200, y: 1, l: [-10, 0.2], r: [10, -0.2] }] });
  });

  it.each([null, { by: 'colour', points: [], range: [0, 1], label: 'x' }, { by: 'hue', points: [], range: [1, 1], label: 'x' }, { by: 'hue', points: 'no', range: [0, 1], label: 'x' }])('a clipboard %j is no clip', (v) => {
    expect(readClip(v)).toBeNull();
  });
});

describe('Hue × Lum surfaces', () => {
  it('a surface set back to all zeros removes its key from the stored text', () => {
    const one = { huelum_sat: withSurfaceCell(undefined, 2, 7, -40), huelum_hue: withSurfaceCell(undefined, 0, 0, 10) };
    expect(Object.keys(readSurfaces(writeSurfaces(one)))).toEqual(['huelum_hue', 'huelum_sat']);
    const back = { ...one, huelum_sat: withSurfaceCell(one.huelum_sat, 2, 7, 0) };
    expect(Object.keys(JSON.parse(writeSurfaces(back)))).toEqual(['huelum_hue']);
    expect(writeSurfaces({ huelum_hue: withSurfaceCell(one.huelum_hue, 0, 0, 0) })).toBe('');
  });

  it('a drag moves a cell by the full range per 160 pixels, snapped with Shift, clamped', () => {
    const sat = { lo: -100, hi: 100, snap: 10 };
    expect(surfaceDrag(0, 80, sat, false)).toBe(100);
    expect(surfaceDrag(0, 13, sat, false)).toBe(16.25);
    expect(surfaceDrag(0, 13, sat, true)).toBe(20);
    expect(surfaceDrag(50, -400, sat, false)).toBe(-100);
  });
});

describe('neutral guard', () => {
  const hist = (share: Record<number, number>) => {
    const h = new Array<number>(500).fill(0);
    for (const [bin, v] of Object.entries(share)) h[Number(bin)] = v;
    return h;
  };

  it('the gate shuts below the guard and opens above', () => {
    expect(guardGate(10, 0)).toBe(0);
    expect(guardGate(10, 0.06)).toBe(1);
    expect(guardGate(10, 0.03)).toBeGreaterThan(0);
    expect(guardReach(hist({ 2: 0.5, 200: 0.5 }), 10)).toBeCloseTo(0.5, 6);
  });

  it('a muted photo with a shaped hue row suggests a lower guard; a grey one has almost no color', () => {
    const muted = hist({ 12: 0.7, 200: 0.3 });
    const advice = guardAdvice(muted, 10, true);
    expect(advice.kind).toBe('lower');
    expect(advice.kind === 'lower' && guardReach(muted, advice.to)).toBeGreaterThanOrEqual(0.6);
    expect(guardAdvice(muted, 10, false).kind).toBe('reach');
    expect(guardAdvice(hist({ 1: 1 }), 10, true).kind).toBe('none');
  });

  it.each([
    ['null', null],
    ['a text', 'x'],
    ['an empty list', []],
    ['5,000 bins', new Array(5000).fill(0)],
  ])('an answer of %s is no histogram', (_what, v) => {
    expect(readHistogram(v)).toBeNull();
  });

  it('the 50 bars cover chroma 0 to 0.1; more vivid pixels are in none', () => {
    const bars = guardBars(hist({ 0: 0.25, 55: 0.25, 99: 0.25, 300: 0.25 }));
    expect(bars).toHaveLength(50);
    expect([bars[0], bars[27], bars[49]]).toEqual([0.25, 0.25, 0.25]);
    expect(bars.reduce((a, b) => a + b, 0)).toBeCloseTo(0.75, 12);
  });

  it('non-finite and negative bins read as empty', () => {
    expect(readHistogram([0.5, null, -1, Infinity, 0.5])).toEqual([0.5, 0, 0, 0, 0.5]);
  });
});

describe('colour pairs', () => {
  const color = (h: number, c = 0.1) => ({ h, c, ev: 0, rgb: [0.2, 0.2, 0.2] as [number, number, number] });
  const pair = (a: number, b: number, sep = 0, sat = 0, width = 30): ColorPair => ({ a: color(a), b: color(b), width, sep, sat, lum: 0 });

  it('a pairs text with four entries keeps the first three; an entry without both colours is dropped', () => {
    const four = [pair(10, 100), pair(20, 200), pair(30, 300), pair(40, 120)];
    expect(readPairs(JSON.stringify(four)).map((p) => p.a.h)).toEqual([10, 20, 30]);
    const holes = [{ a: color(10) }, pair(20, 200), { a: color(1), b: { c: 0.1 } }, { ...pair(5, 50), sep: 'far' }, pair(30, 300)];
    expect(readPairs(JSON.stringify(holes)).map((p) => p.a.h)).toEqual([20, 30]);
  });

  it('missing fields take their defaults and values are clamped; an empty list writes the empty text', () => {
    expect(readPairs(JSON.stringify([{ a: { h: 370 }, b: { h: 10 }, width: 200, sep: -300 }]))).toEqual([{ a: { h: 10, c: 0.12, ev: 0, rgb: [0.2, 0.2, 0.2] }, b: { h: 10, c: 0.12, ev: 0, rgb: [0.2, 0.2, 0.2] }, width: 90, sep: -100, sat: 0, lum: 0 }]);
    expect(writePairs([])).toBe('');
    expect(readPairs('{"a":1}')).toEqual([]);
  });

  it('a separation of 100 between hues 170 degrees apart moves each by 5 and ends exactly opposite', () => {
    const p = pair(100, 270, 100);
    expect(separation(p)).toBe(5);
    const a = movedColor(p, p.a);
    const b = movedColor(p, p.b);
    expect(a.h).toBeCloseTo(95, 9);
    expect(b.h).toBeCloseTo(275, 9);
    expect(Math.abs(((b.h - a.h + 540) % 360) - 180)).toBeCloseTo(180, 9);
  });

  it.each([
    [100, 160, 100, 30, 'opens 30'],
    [100, 120, -100, -10, 'closes at most half the gap'],
    [350, 10, -50, -10, 'across 0'],
  ])('hues %d and %d at separation %d turn by %d (%s)', (a, b, sep, turn) => {
    expect(separation(pair(a, b, sep))).toBe(turn);
  });

  it('balance scales the chroma toward the first colour', () => {
    const p = pair(0, 180, 0, 100);
    expect(movedColor(p, p.a).c).toBeCloseTo(0.15, 9);
    expect(movedColor(p, p.b).c).toBeCloseTo(0.05, 9);
    expect(movedColor(p, color(90)).c).toBeCloseTo(0.1, 9);
  });

  it('dragging a handle onto a moved colour finds the separation and balance that land there', () => {
    const p = pair(100, 160);
    const target = movedColor({ ...p, sep: 40, sat: -30 }, p.a);
    expect(fitPairHandle(p, 'a', target.h, target.c)).toEqual({ sep: 40, sat: -30 });
  });

  it('a pick on a grey (chroma below 0.02) is ignored', () => {
    expect(pairColorOf({ r: 0.2, g: 0.2, b: 0.2 }, { c: 0.019, h: 40 })).toBeNull();
    expect(pairColorOf({ r: 0.18, g: 0.18, b: 0.18 }, { c: 0.05, h: 40 })).toEqual({ h: 40, c: 0.05, ev: 0, rgb: [0.18, 0.18, 0.18] });
  });
});

describe('colour-set curves', () => {
  it('keeps lists of two points or more; none writes the empty text', () => {
    expect(writeCsetCurves({ hue: [{ x: 0, y: 0 }], sat: [{ x: 0, y: 1 }, { x: 60, y: 0 }] })).toBe('{"sat":[{"x":0,"y":1},{"x":60,"y":0}]}');
    expect(writeCsetCurves({ lum: [] })).toBe('');
  });
});

describe('hue histogram', () => {
  it('counts coloured pixels by hue and leaves greys out', () => {
    const data = new Uint8ClampedArray([200, 40, 40, 255, 200, 40, 40, 255, 50, 70, 200, 255, 128, 128, 128, 255]);
    const bins = hueHistogram(data);
    expect(bins).toHaveLength(72);
    expect(bins[Math.floor(27 / 5)]).toBeCloseTo(2 / 3, 9);
    expect(bins.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 9);
    expect(hueHistogram(new Uint8ClampedArray([9, 9, 9, 255])).every((v) => v === 0)).toBe(true);
  });
});

describe('the 0 to 100 input histograms', () => {
  const px = (...rgb: number[][]) => new Uint8ClampedArray(rgb.flatMap((c) => [...c, 255]));
  const peak = (bins: number[]) => bins.indexOf(Math.max(...bins));
  it.each([
    ['a grey', [[128, 128, 128]], 0],
    // sRGB red has an OKLab chroma of about 0.258, 86 on an axis that reads 0.3 as 100.
    ['a pure red', [[255, 0, 0]], Math.floor((0.2577 / 0.3) * AXIS_BINS)],
  ])('reads the saturation of %s where the Sat input does', (_name, rgb, bin) => {
    const bins = satHistogram(px(...rgb));
    expect(bins).toHaveLength(AXIS_BINS);
    expect(peak(bins)).toBe(bin);
  });
  it('reads a mask render as coverage: black 0, white 100, the fringe between', () => {
    const bins = coverageHistogram(px([0, 0, 0], [0, 0, 0], [255, 255, 255], [128, 128, 128]));
    expect(bins[0]).toBeCloseTo(0.5, 9);
    expect(bins[AXIS_BINS - 1]).toBeCloseTo(0.25, 9);
    expect(bins[Math.floor(AXIS_BINS / 2)]).toBeCloseTo(0.25, 9);
    expect(bins.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 9);
  });
});

describe('the bend cloud against its plain reading', () => {
  // The cloud's sums as first written (allocating per sample, one blur loop for both directions):
  // the faster ones must give the very same numbers.
  function referenceBlur(p: Float32Array<ArrayBufferLike>, n: number, r: number): Float32Array<ArrayBufferLike> {
    if (r <= 0) return p;
    const pass = (src: Float32Array<ArrayBufferLike>, horizontal: boolean) => {
      const out = new Float32Array(src.length);
      for (let line = 0; line < n; line += 1) {
        for (let i = 0; i < n; i += 1) {
          let sum = 0;
          for (let k = Math.max(0, i - r); k <= Math.min(n - 1, i + r); k += 1) sum += horizontal ? src[line * n + k] : src[k * n + line];
          out[horizontal ? line * n + i : i * n + line] = sum / (2 * r + 1);
        }
      }
      return out;
    };
    return pass(pass(p, true), false);
  }

  function referenceCloud(rgba: ArrayLike<number>, width: number, height: number, resolution: number, filter: ChannelFilter = ''): Cloud {
    const size = Math.max(8, Math.round(resolution));
    const cells = size * size;
    let count: Float32Array<ArrayBufferLike> = new Float32Array(cells);
    const planes: Array<Float32Array<ArrayBufferLike>> = [new Float32Array(cells), new Float32Array(cells), new Float32Array(cells)];
    const scale = (size / BEND_UNITS) * BEND_RADIUS;
    const samples: number[] = [];
    for (let y = 0; y < height; y += 2) {
      for (let x = 0; x < width; x += 2) {
        const i = (y * width + x) * 4;
        const r = rgba[i] / 255;
        const g = rgba[i + 1] / 255;
        const b = rgba[i + 2] / 255;
        const mx = Math.max(r, g, b);
        if (!(mx >= 0.04)) continue;
        if (filter !== '' && (filter === 'r' ? r : filter === 'g' ? g : b) !== mx) continue;
        const { h, s } = hsvOf(r, g, b);
        samples.push(h, s);
        const a = (h * Math.PI) / 180;
        const px = size / 2 + Math.cos(a) * s * scale - 0.5;
        const py = size / 2 - Math.sin(a) * s * scale - 0.5;
        const x0 = Math.floor(px);
        const y0 = Math.floor(py);
        const fx = px - x0;
        const fy = py - y0;
        const corners: Array<[number, number, number]> = [
          [x0, y0, (1 - fx) * (1 - fy)],
          [x0 + 1, y0, fx * (1 - fy)],
          [x0, y0 + 1, (1 - fx) * fy],
          [x0 + 1, y0 + 1, fx * fy],
        ];
        for (const [cx, cy, w] of corners) {
          if (cx < 0 || cy < 0 || cx >= size || cy >= size || w === 0) continue;
          const k = cy * size + cx;
          count[k] += w;
          planes[0][k] += w * rgba[i];
          planes[1][k] += w * rgba[i + 1];
          planes[2][k] += w * rgba[i + 2];
        }
      }
    }
    const radius = Math.round(resolution / BEND_UNITS);
    for (let pass = 0; pass < 2; pass += 1) {
      count = referenceBlur(count, size, radius);
      for (let c = 0; c < 3; c += 1) planes[c] = referenceBlur(planes[c], size, radius);
    }
    return blurredCloud(size, count, planes, Float32Array.from(samples));
  }

  const varied = (w: number, h: number) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (let y = 0; y < h; y += 1)
      for (let x = 0; x < w; x += 1) {
        const i = (y * w + x) * 4;
        data[i] = (x * 7 + y * 3) % 256;
        data[i + 1] = (x * y + 11) % 256;
        data[i + 2] = (y * 5 + ((x * x) >> 3)) % 256;
        data[i + 3] = 255;
      }
    return data;
  };
  const same = (a: ArrayLike<number>, b: ArrayLike<number>) => a.length === b.length && Array.from(a).every((v, i) => Object.is(v, b[i]));

  const cases: Array<[number, number, number, ChannelFilter]> = [
    [511, 341, 416, ''],
    [512, 341, 300, ''],
    [300, 199, 208, 'r'],
    [61, 40, 8, 'b'],
    [1, 1, 100, ''],
  ];
  for (const [w, h, resolution, filter] of cases)
    it(`gives the same cloud for ${w} x ${h} at ${resolution}${filter ? ` through ${filter}` : ''}`, () => {
      const data = varied(w, h);
      const fast = bendCloud(data, w, h, resolution, filter);
      const plain = referenceCloud(data, w, h, resolution, filter);
      expect(fast.size).toBe(plain.size);
      expect(fast.densest).toEqual(plain.densest);
      expect(same(fast.samples, plain.samples)).toBe(true);
      expect(same(fast.alpha, plain.alpha)).toBe(true);
      expect(same(fast.color, plain.color)).toBe(true);
    });
});

