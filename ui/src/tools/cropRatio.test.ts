import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { cropFitAction, cropToPictureAction } from './CropBar';
import { calcPlaceholder, calcResult, OWN_NAME_REFUSAL, saveRatio } from './CropCalc';
import { dragCorner, fitToRatio, ratioChoice, ratioMenu, reducedLabel, typedRatio, writtenForm } from './cropRatio';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const level = { w: 600, h: 450, angle: 0, stayInside: true };

describe('ratio texts', () => {
  it('"3" and "2" typed hold 1.5, shown as "3:2"', () => {
    const r = typedRatio('3', '2', null);
    expect(r).toBe(1.5);
    expect(ratioChoice(r, 600 / 450)).toBe('3:2');
    expect(writtenForm(1.5)).toEqual(['3', '2']);
  });

  it.each([
    ['3', '2', 1.5, null],
    ['0', '2', null, null],
    ['3.', '2', null, 1.5],
    ['1.5.1', '1', null, null],
    ['-3', '2', null, null],
  ])('%s over %s with %s held gives %s', (w, h, held, want) => {
    expect(typedRatio(w, h, held)).toBe(want);
  });

  it.each([
    [1, ['1', '1']],
    [1.85, ['1.85', '1']],
    [1 / 2.39, ['1', '2.39']],
    [7 / 5, ['7', '5']],
    [Math.PI, ['3.142', '1']],
  ])('%s is written %j', (ratio, want) => {
    expect(writtenForm(ratio)).toEqual(want);
  });

  it.each([
    [2.1, [{ name: 'Wide', w: 2.1, h: 1 }], ['2.1000', '1']],
    [2.2, [{ name: 'Pano', w: 22, h: 10 }], ['11', '5']],
    [3, [{ name: 'Strip', w: 6, h: 2 }], ['3', '1']],
    [2.1, [{ name: 'Other', w: 5, h: 1 }], ['21', '10']],
  ])('%s with saved ratios %j is written %j', (ratio, saved, want) => {
    expect(writtenForm(ratio, saved)).toEqual(want);
  });

  it('the menu sets the cinema ratios and the saved ones apart by rules', () => {
    const menu = (saved: { name: string; w: number; h: number }[]) => ratioMenu(saved).map((e) => (e.kind === 'rule' ? '—' : e.label));
    expect(menu([{ name: 'Pano', w: 11, h: 5 }])).toEqual(['Free', 'Original', '1:1', '3:2', '4:3', '5:4', '16:9', '2:3', '3:4', '9:16', '—', '1.85', '2.00', '2.35', '2.39', '2.40', '2.50', '2.76', '—', 'Pano']);
    expect(menu([]).at(-1)).toBe('2.76');
  });

  it('the menu names the natural ratio "Original" only when nothing else matches', () => {
    expect(ratioChoice(4 / 3, 4 / 3)).toBe('4:3');
    expect(ratioChoice(1.6, 1.6)).toBe('Original');
    expect(ratioChoice(1.7, 1.6)).toBe('Custom');
    expect(ratioChoice(null, 1.6)).toBe('Free');
    expect(ratioChoice(2.2, 1.5, [{ name: 'Pano', w: 11, h: 5 }])).toBe('Pano');
    expect(reducedLabel(1920, 1080)).toBe('16:9');
  });
});

describe('fitting the crop', () => {
  it('keeps the width and top, giving up width when the height runs past the foot', () => {
    // "16:9" on a crop whose top is at 0.6: the width shortens so the crop fits below its top.
    const fit = fitToRatio({ x: 0, y: 0.6, w: 1, h: 0.4 }, 16 / 9, level)!;
    expect(fit.h).toBeCloseTo(0.4, 12);
    expect((fit.w * 600) / (fit.h * 450)).toBeCloseTo(16 / 9, 12);
    expect(fit.w).toBeLessThan(1);
  });

  it('1:1 on the whole 600 x 450 frame gives a 450 x 450 crop', () => {
    const fit = fitToRatio({ x: 0, y: 0, w: 1, h: 1 }, 1, level)!;
    expect([fit.w * 600, fit.h * 450].map((v) => Math.round(v))).toEqual([450, 450]);
  });

  it('writes nothing when the crop already has the ratio', () => {
    expect(fitToRatio({ x: 0, y: 0, w: 0.75, h: 1 }, 1, level)).toBeNull();
  });

  it('the store fit waits for the photograph\'s size, then writes one crop', () => {
    const s = run(initialState(), { type: 'set_tool', tool: 'crop' }, { type: 'set_crop_aspect', aspect: 1 });
    expect(cropFitAction(s)).toBeNull();
    const sized = run(s, { type: 'set_source_size', id: s.activeImage, w: 600, h: 450 });
    const fit = cropFitAction(sized)!;
    const after = reduce(sized, fit);
    expect(cropFitAction(after)).toBeNull();
    const crop = after.nodes.find((n) => n.type === 'tervix.crop_rotate')!.params!;
    expect(Math.round((crop.crop_w as number) * 600)).toBe(450);
  });

  it('"Crop to picture" offers the largest box without empty corners, then has nothing to do', () => {
    const s = run(initialState(), { type: 'set_source_size', id: initialState().activeImage, w: 600, h: 450 }, { type: 'set_prefs', prefs: { cropStayInside: false } }, { type: 'set_param', id: 'crop', param: 'angle', value: 8 });
    const a = cropToPictureAction(s)!;
    expect(a.values.crop_w).toBeLessThan(1);
    expect(cropToPictureAction(reduce(s, a))).toBeNull();
  });
});

describe('corner drags', () => {
  it.each([
    ['se', 0.05, 0.05, { x: 0.2, y: 0.2, w: 0.05, h: 0.05 }],
    ['nw', 0.99, 0.99, { x: 0.75, y: 0.75, w: 0.05, h: 0.05 }],
    ['se', 1.4, 1.4, { x: 0.2, y: 0.2, w: 0.8, h: 0.8 }],
  ] as const)('the %s corner dragged to (%s, %s) stops 0.05 short of the opposite one', (corner, x, y, want) => {
    const got = dragCorner({ x: 0.2, y: 0.2, w: 0.6, h: 0.6 }, corner, x, y, null, { w: 600, h: 450 });
    expect(Object.values(got).map((v) => +v.toFixed(12))).toEqual(Object.values(want));
  });

  it('a held ratio leads with the width and stays in the frame', () => {
    const got = dragCorner({ x: 0, y: 0, w: 0.5, h: 0.5 }, 'se', 1, 0.2, 1, { w: 600, h: 450 });
    expect((got.w * 600) / (got.h * 450)).toBeCloseTo(1, 12);
    expect(got.h).toBeLessThanOrEqual(1);
  });
});

describe('aspect-ratio calculator', () => {
  it('reads a resolution as its reduced ratio, and nothing until both sides are numbers', () => {
    expect(calcResult('6000', '4000')).toMatchObject({ label: '3:2', ratio: 1.5 });
    expect(calcResult('6000', '')).toBeNull();
    expect(calcResult('0', '4')).toBeNull();
  });

  it("a save replaces the entry of the same name and refuses the menu's own names", () => {
    const saved = [{ name: 'Poster', w: 2, h: 3 }];
    expect(saveRatio(saved, 'poster', 18, 24)).toEqual({ list: [{ name: 'poster', w: 18, h: 24 }] });
    expect(saveRatio(saved, 'Square', 1, 1)).toEqual({ list: [...saved, { name: 'Square', w: 1, h: 1 }] });
    expect(saveRatio(saved, 'Free', 1, 1)).toEqual({ error: OWN_NAME_REFUSAL });
    expect(saveRatio(saved, '16:9', 16, 9)).toEqual({ error: OWN_NAME_REFUSAL });
  });

  it('a built-in label makes the unnamed save "<w>×<h>"', () => {
    expect(calcPlaceholder(calcResult('1920', '1080')!)).toBe('1920×1080');
    expect(calcPlaceholder(calcResult('7', '5')!)).toBe('7:5');
  });
});
