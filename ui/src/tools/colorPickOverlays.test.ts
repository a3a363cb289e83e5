import { describe, expect, it } from 'vitest';
import { linearToOklch } from '../graph/colorMath';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { CONSOLE_NOTHING, consolePickResult, dropperMode, dropperWrites, MATCH_NEUTRAL, matchStep, pairPickStep, recolorInputValue } from './ColorPickOverlays';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const bands = (n: number) => JSON.stringify(Array.from({ length: n }, (_, i) => ({ id: `c${i + 1}`, center: 40 * (i + 1) })));
/** A state with a Color Tune node holding the bands and its pick armed (for a band or a new one). */
const armed = (bandsText: string, band: string | null): AppState => {
  const s = initialState();
  const node = { id: 'colorconsole', type: 'tervix.color_console', name: 'Color Tune', params: { smoothing: 50 }, textParams: { bands: bandsText } } as unknown as AppState['nodes'][number];
  return { ...s, nodes: [...s.nodes, node], consolePick: 'colorconsole', consolePickBand: band };
};
const id = 'colorconsole';

/** A linear sample of a clearly green colour. */
const GREEN = { r: 0.02, g: 0.4, b: 0.045 };

describe('the console pick', () => {
  it('a pick makes the first free custom band at the sampled hue and selects it', () => {
    const s = armed(JSON.stringify([{ id: 'c2', center: 10 }]), null);
    const got = consolePickResult(s, id, GREEN);
    expect('bands' in got && got.band).toBe('c1');
    const made = 'bands' in got ? JSON.parse(got.bands) : [];
    expect(made.map((b: { id: string }) => b.id)).toEqual(['c2', 'c1']);
    expect(made[1].center).toBe(Math.round(linearToOklch(GREEN.r, GREEN.g, GREEN.b).h * 10) / 10);
    expect(made[1].rgb).toEqual([39, 170, 60]);
  });

  it('the fifth custom pick with the limit at 4 is refused and leaves the picker armed', () => {
    const s = armed(bands(4), null);
    expect(consolePickResult(s, id, GREEN)).toEqual({ miss: 'Console pick: all 4 custom bands are taken; delete one in the list, or raise the limit in Preferences', disarm: false });
  });

  it('moving a band keeps its id; nothing sampled puts the picker away', () => {
    const s = armed(bands(2), 'c2');
    const got = consolePickResult(s, id, GREEN);
    expect('bands' in got && got.band).toBe('c2');
    expect(consolePickResult(s, id, null)).toEqual({ miss: CONSOLE_NOTHING, disarm: true });
  });
});

describe('the pair pick', () => {
  const color = (h: number) => ({ h, c: 0.1, ev: 0, rgb: [0.2, 0.2, 0.2] as [number, number, number] });

  it('the first click is held, the second appends the pair; a grey records nothing', () => {
    expect(pairPickStep('', null, null)).toBeNull();
    expect(pairPickStep('', null, color(30))).toEqual({ first: color(30) });
    const step = pairPickStep('', color(30), color(200));
    expect(step && 'pairs' in step && JSON.parse(step.pairs)).toEqual([{ a: color(30), b: color(200), width: 30, sep: 0, sat: 0, lum: 0 }]);
  });

  it('a pick past three pairs keeps the first three', () => {
    const three = JSON.stringify([1, 2, 3].map((k) => ({ a: color(k), b: color(k + 100) })));
    const step = pairPickStep(three, color(30), color(200));
    expect(step && 'pairs' in step && JSON.parse(step.pairs).map((p: { a: { h: number } }) => p.a.h)).toEqual([1, 2, 3]);
  });
});

describe('the colour-set dropper', () => {
  it.each([
    [{ shiftKey: true, altKey: false, metaKey: false }, 'add'],
    [{ shiftKey: false, altKey: true, metaKey: false }, 'subtract'],
    [{ shiftKey: false, altKey: false, metaKey: true }, 'subtract'],
    [{ shiftKey: false, altKey: false, metaKey: false }, 'center'],
  ] as const)('keys %j pick by %s', (keys, mode) => {
    expect(dropperMode(keys)).toBe(mode);
  });

  it('centres the set on the picked hue; a set that is gone writes nothing', () => {
    const s = run(initialState(), { type: 'add_color_set' });
    expect(dropperWrites(s, 1, 142.6, 'center')).toEqual({ center: 142.6, range: 60 });
    expect(dropperWrites(s, 1, 75, 'add')).toEqual({ center: 40, range: 80 });
    expect(dropperWrites(s, 2, 142.6, 'center')).toBeNull();
  });
});

describe("Recolor's curve pick and match", () => {
  const GREY = { r: 0.18, g: 0.18, b: 0.18 };
  it.each([
    ['hue', GREEN, null, linearToOklch(GREEN.r, GREEN.g, GREEN.b).h],
    ['around', GREEN, null, linearToOklch(GREEN.r, GREEN.g, GREEN.b).h],
    ['sat', GREEN, null, (linearToOklch(GREEN.r, GREEN.g, GREEN.b).c / 0.3) * 100],
    ['lum', GREY, null, 0],
    ['lum', { r: 0, g: 0, b: 0 }, null, -6],
    ['mask', GREEN, { r: 0.5, g: 0.5, b: 0.5 }, 50],
  ] as const)('the %s input reads a sample as its axis value', (input, sample, by, value) => {
    expect(recolorInputValue(input, sample, by)).toBeCloseTo(value as number, 6);
  });

  it.each([
    ['hue', GREY, null, 'Recolor pick: that spot is neutral, with no hue to select; pick a colored spot'],
    ['mask', GREEN, null, 'Recolor pick: the Mask row has no mask chosen; choose one under the curve first'],
    ['sat', null, null, 'Recolor pick: no sample under the cursor'],
  ] as const)('the %s input refuses', (input, sample, by, text) => {
    expect(recolorInputValue(input, sample, by)).toEqual({ refusal: text });
  });

  it('a match holds the first colour, then writes the hue rows so it reads as the second; a neutral is refused', () => {
    const at = { x: 0.2, y: 0.3 };
    expect(matchStep('', null, { r: 0.2, g: 0.2, b: 0.2 }, at)).toEqual({ refusal: MATCH_NEUTRAL });
    const first = matchStep('', null, GREEN, at);
    expect('source' in first && first.source.x).toBe(0.2);
    const BLUE = { r: 0.03, g: 0.06, b: 0.58 };
    const done = matchStep('', 'source' in first ? first.source : null, BLUE, at);
    expect('curves' in done && Object.keys(JSON.parse(done.curves)).sort()).toEqual(['hue_hue', 'hue_lum', 'hue_sat']);
    expect('text' in done && done.text).toMatch(/^Match: hue 14\d° now reads as hue 2\d\d° \(points written on hue→hue, hue→sat, hue→lum\)$/);
  });
});
