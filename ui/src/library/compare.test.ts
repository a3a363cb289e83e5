import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import { targetsOf } from '../app/commands';
import { COMPARE_FIT, paneRegion, pannedBy, toggledTag, zoomedAbout } from './CompareView';
import { gridStep } from './virtual';

describe('compare view', () => {
  it('a compare of 6 steps to 3-6, and back by 2 to 1-4', () => {
    const ids = initialState().images.slice(0, 6).map((i) => i.id);
    let s = reduce(initialState(), { type: 'open_compare', ids });
    s = reduce(s, { type: 'compare_step', by: 4 });
    expect(s.catalogCompare).toEqual({ ids, start: 2, active: ids[2] });
    s = reduce(s, { type: 'compare_step', by: -2 });
    expect(s.catalogCompare).toEqual({ ids, start: 0, active: ids[2] });
  });

  it('the keys rate and flag the active pane, the one last clicked, whatever the selection', () => {
    const ids = initialState().images.slice(0, 6).map((i) => i.id);
    let s = reduce(initialState(), { type: 'select_images', ids: ids.slice(0, 2) });
    s = reduce(s, { type: 'open_compare', ids: ids.slice(0, 2) });
    expect(targetsOf(s)).toEqual([ids[0]]);
    s = reduce(s, { type: 'set_compare_active', id: ids[1] });
    expect(targetsOf(s)).toEqual([ids[1]]);
    // A photograph that is not shown cannot be the active pane.
    expect(reduce(s, { type: 'set_compare_active', id: ids[4] })).toBe(s);
    s = reduce(s, { type: 'close_compare' });
    expect(targetsOf(s)).toEqual(ids.slice(0, 2));
  });

  it('zooms about the pointer, pans only when zoomed, and fits again at 1', () => {
    // The picture point under the pointer stays where it is.
    const z = zoomedAbout(COMPARE_FIT, 2, 0.25, -0.1);
    expect(z.zoom).toBe(2);
    expect((0.25 - z.x) / z.zoom).toBeCloseTo(0.25, 12);
    expect((-0.1 - z.y) / z.zoom).toBeCloseTo(-0.1, 12);
    const twice = zoomedAbout(z, 1.5, 0.25, -0.1);
    expect((0.25 - twice.x) / twice.zoom).toBeCloseTo(0.25, 12);
    expect(zoomedAbout(z, 100, 0, 0).zoom).toBe(16);
    expect(zoomedAbout(z, 0.1, 0.3, 0.3)).toBe(COMPARE_FIT);
    expect(pannedBy(COMPARE_FIT, 0.2, 0.1)).toBe(COMPARE_FIT);
    expect(pannedBy(z, 0.2, 0.1)).toEqual({ zoom: 2, x: z.x + 0.2, y: z.y + 0.1 });
  });

  it.each([
    ['ArrowRight', 0, 1],
    ['ArrowRight', 9, 9],
    ['ArrowLeft', 0, 0],
    ['ArrowDown', 1, 5],
    ['ArrowDown', 6, 6],
    ['ArrowUp', 5, 1],
    ['ArrowUp', 2, 2],
    ['Home', 7, 0],
    ['End', 2, 9],
    ['ArrowDown', -1, 4],
    ['Enter', 3, null],
  ] as const)('in a grid of 10 in 4 columns %s from %i goes to %s', (key, at, want) => {
    expect(gridStep(key, at, 10, 4)).toBe(want);
  });

  it.each([
    [['Bride', 'ring'], 'bride', ['ring']],
    [['ring'], 'bride', ['ring', 'bride']],
    [['BRIDE', 'bride'], 'Bride', []],
  ])('%j with the tag %s toggled gives %j', (keywords, tag, want) => {
    expect(toggledTag(keywords, tag)).toEqual(want);
  });
});

describe('the region a zoomed pane loads at full resolution', () => {
  const pane = { left: 0, top: 0, width: 400, height: 300 };
  it('is the part on screen, snapped outward, once the screen shows more than the picture holds', () => {
    const cases: Array<[string, { left: number; top: number; width: number; height: number }, number, number, ReturnType<typeof paneRegion>]> = [
      ['fitted: the picture holds more pixels than shown', { left: 0, top: 25, width: 400, height: 250 }, 1600, 1, null],
      ['6x: the middle sixth', { left: -1000, top: -600, width: 2400, height: 1500 }, 1600, 1, [26 / 64, 25 / 64, 12 / 64, 14 / 64]],
      ['a screen of two pixels per point counts them', { left: 0, top: 0, width: 1000, height: 600 }, 1600, 2, [0, 0, 26 / 64, 32 / 64]],
      ['panned off the picture', { left: 500, top: 0, width: 2400, height: 1500 }, 1600, 1, null],
    ];
    for (const [what, picture, pixels, ratio, want] of cases) expect(paneRegion(picture, pane, pixels, ratio), what).toEqual(want);
  });
});
