import { beforeAll, describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { installStoreSeams } from '../store/seams';
import type { Action, AppState } from '../store/state';
import { dabBitmapSize } from './StrokeOverlay';
import { boxBlur, dabBox, frameFailedText, markerColour, maskWash, retouchFill, strokeClip, toneShift } from './liveStroke';

beforeAll(() => installStoreSeams());
const run = (s: AppState, ...actions: Action[]) => actions.reduce(reduce, s);

/** A w x h RGBA picture with every pixel set by f. */
function picture(w: number, h: number, f: (x: number, y: number) => [number, number, number, number]): Uint8ClampedArray {
  const d = new Uint8ClampedArray(4 * w * h);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) d.set(f(x, y), 4 * (y * w + x));
  return d;
}

describe('the blurred copy of the frame', () => {
  it('leaves an even picture as it is and keeps its edges from darkening', () => {
    const d = picture(9, 7, () => [120, 40, 200, 255]);
    boxBlur(d, 9, 7, 3);
    expect(Array.from(d.slice(0, 4))).toEqual([120, 40, 200, 255]);
    expect(Array.from(d.slice(-4))).toEqual([120, 40, 200, 255]);
  });

  it('spreads a bright point evenly each way, keeping about its total light', () => {
    const w = 21;
    const d = picture(w, w, (x, y) => (x === 10 && y === 10 ? [255, 255, 255, 255] : [0, 0, 0, 255]));
    boxBlur(d, w, w, 2);
    const at = (x: number, y: number) => d[4 * (y * w + x)];
    expect(at(10, 10)).toBeLessThan(40);
    expect(at(10, 10)).toBeGreaterThan(at(12, 10));
    expect(at(8, 10)).toBe(at(12, 10));
    expect(at(10, 8)).toBe(at(10, 12));
    let sum = 0;
    for (let i = 0; i < d.length; i += 4) sum += d[i];
    expect(Math.abs(sum - 255)).toBeLessThan(60);
  });

  it.each([0, 0.4, Number.NaN, -3])('a radius of %d changes nothing', (r) => {
    const d = picture(5, 5, (x) => [x * 50, 0, 0, 255]);
    const was = Array.from(d);
    boxBlur(d, 5, 5, r);
    expect(Array.from(d)).toEqual(was);
  });
});

describe('the tone match of a heal stroke', () => {
  const src = picture(4, 1, () => [100, 100, 100, 255]);
  const dst = picture(4, 1, (x) => (x < 2 ? [140, 90, 100, 255] : [0, 0, 0, 255]));
  it.each([
    ['covering the left half', (x: number) => (x < 2 ? 255 : 0), [40, -10, 0]],
    ['covering nothing', () => 0, [0, 0, 0]],
    ['half covering everything', () => 128, [-30, -55, -50]],
  ])('%s shifts by the mean difference under it', (_, alpha, want) => {
    const mask = picture(4, 1, (x) => [255, 255, 255, alpha(x)]);
    toneShift(src, dst, mask).forEach((v, i) => expect(v).toBeCloseTo(want[i], 6));
  });
});

describe('the clone source marker', () => {
  it.each([
    [[255, 255, 255], '#000000'],
    [[0, 0, 0], '#ffffff'],
    [[30, 230, 30], '#000000'],
    [[230, 30, 230], '#ffffff'],
  ] as const)('against %j it is drawn in %s', (mean, want) => {
    expect(markerColour(mean)).toBe(want);
  });
});

describe("a retouch stroke's live fill", () => {
  const base = { ...initialState(), brushRadius: 0.1, brushFlow: 0.8, paintColor: '#ff0000', dodgeStrength: 50, brushBlurStrength: 0.08 };
  it.each([
    ['paint', false, { kind: 'flat', color: '#ff0000', alpha: 0.8 }],
    ['paint', true, null],
    ['dodge', false, { kind: 'flat', color: '#ffffff' }],
    ['dodge', true, { kind: 'flat', color: '#000000' }],
    ['burn', false, { kind: 'flat', color: '#000000' }],
    ['blur', false, { kind: 'blur', radius: 0.008 }],
    ['blend', false, { kind: 'blur', radius: 0.05 }],
    ['clone', false, null],
    ['erase', false, null],
  ] as const)('%s (Alt %s) shows %j', (tool, alt, want) => {
    const fill = retouchFill(base, tool, alt, [0.5, 0.5]);
    if (want === null) expect(fill).toBeNull();
    else expect(fill).toMatchObject(want);
  });

  it('clones from the source less the first point, heal tone-matched; aligned keeps the first offset', () => {
    const s = { ...base, cloneSource: [0.2, 0.7] };
    const clone = retouchFill(s, 'clone', false, [0.5, 0.5]);
    expect(clone).toMatchObject({ kind: 'clone', toneMatch: false });
    expect(clone && clone.kind === 'clone' ? [clone.dx, clone.dy] : null).toEqual([expect.closeTo(-0.3, 9), expect.closeTo(0.2, 9)]);
    expect(retouchFill(s, 'heal', false, [0.5, 0.5])).toMatchObject({ kind: 'clone', toneMatch: true });
    const aligned = { ...s, brushCloneAligned: true, cloneOffset: [0.1, 0] };
    expect(retouchFill(aligned, 'clone', false, [0.9, 0.9])).toMatchObject({ dx: 0.1, dy: 0 });
  });
});

describe("the mask brush's wash", () => {
  it('is the overlay colour at the overlay strength, dark for an inverted mask', () => {
    const s = { ...initialState(), brushOverlayStrength: 0.6, prefs: { ...initialState().prefs, maskOverlayColor: 'cyan' } };
    expect(maskWash(s, false).strength).toBe(0.6);
    expect(maskWash(s, false).tint).not.toBe(maskWash(s, true).tint);
    expect(maskWash(s, true).tint).toBe('rgb(0, 0, 0)');
    expect(maskWash({ ...s, brushOverlayStrength: 4 }, false).strength).toBe(1);
    expect(maskWash({ ...s, prefs: { ...s.prefs, maskOverlayColor: 'plaid' } }, false).tint).toBe(maskWash({ ...s, prefs: { ...s.prefs, maskOverlayColor: 'red' } }, false).tint);
  });
});

describe('the display clip', () => {
  it('keeps a stroke inside a marquee of the document selection, and keeps everything without one', () => {
    expect(strokeClip(initialState(), 1.5)).toBeNull();
    const s = run(initialState(), { type: 'ensure_document_selection' }, { type: 'add_region', id: 'sel_doc', region: { kind: 'marquee', op: 'add', x0: 0.2, y0: 0.3, x1: 0.6, y1: 0.7, shape: 'rect' } });
    const clip = strokeClip(s, 1.5);
    expect(clip).not.toBeNull();
    const xs = clip!.flat().map((p) => p[0]);
    const ys = clip!.flat().map((p) => p[1]);
    expect(Math.min(...xs)).toBeCloseTo(0.2, 1);
    expect(Math.max(...xs)).toBeCloseTo(0.6, 1);
    expect(Math.min(...ys)).toBeCloseTo(0.3, 1);
    expect(Math.max(...ys)).toBeCloseTo(0.7, 1);
  });
});

describe('the dab box and the warnings', () => {
  it.each([
    [[[10, 10]], 5, [5, 5, 10, 10]],
    [[[1, 1], [30, 2]], 4, [0, 0, 32, 6]],
    [[[-20, -20]], 5, null],
    [[], 5, null],
  ] as const)('dabs %j of radius %d cover %j', (centres, r, want) => {
    expect(dabBox(centres as unknown as [number, number][], r, 32, 32)).toEqual(want);
  });

  it('names the first 48 characters of a frame that would not load', () => {
    const url = `blob:${'x'.repeat(100)}`;
    expect(frameFailedText(url)).toBe(`Brush preview: the frame would not load, so the stroke shows as a tint. (${url.slice(0, 48)}…)`);
  });
});

describe("the dab in the brush's cursor", () => {
  it.each([
    [10, 1, 32],
    [47, 1, 32],
    [48, 1, 64],
    [100, 1, 96],
    [100, 2, 192],
    [5000, 1, 2048],
    [Number.NaN, 1, 32],
  ])('a cursor %d CSS pixels across at %d device pixels each is drawn %d pixels square', (diameter, dpr, want) => {
    expect(dabBitmapSize(diameter, dpr)).toBe(want);
  });
});
