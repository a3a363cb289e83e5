import { describe, expect, it } from 'vitest';
import { linearToOklch } from '../graph/colorMath';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { CONSOLE_NOTHING, consolePickResult, dropperMode, dropperWrites, pairPickStep } from './ColorPickOverlays';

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
