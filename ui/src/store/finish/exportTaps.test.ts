// The Finish layers' export taps kept in step with their layers by the store's clean-up after
// every change: gone with the layer (or, for the mask tap, with the mask), renamed with it, by
// whatever road the change came.
import { describe, expect, it } from 'vitest';
import { installDevelopSlots } from '../branches/layerToolSlot';
import { initialState } from '../initial';
import type { AppState } from '../state';
import { art, run, useFinishSlots } from './finish.testkit';
import { afterAll, beforeAll } from 'vitest';

useFinishSlots();
let undo: () => void;
beforeAll(() => {
  undo = installDevelopSlots();
});
afterAll(() => undo());

const taps = (s: AppState) =>
  (art(s).groupNodes ?? [])
    .filter((n) => n.type === 'tervix.export_layer')
    .map((n) => [n.id, n.name])
    .sort();

const ticked = () =>
  run(
    initialState(),
    { type: 'art_add_layer', kind: 'paint' },
    { type: 'art_add_layer', kind: 'paint' },
    { type: 'art_add_mask', id: 'art_b1' },
    { type: 'art_set_export', id: 'art_b1', on: true },
    { type: 'art_set_mask_export', id: 'art_b1', on: true },
    { type: 'art_set_export', id: 'art_b2', on: true },
  );

describe('Finish export taps', () => {
  it('a Finish layer removed takes its export taps with it', () => {
    const s = run(ticked(), { type: 'art_remove_layer', id: 'art_b1' });
    expect(taps(s)).toEqual([['art_x_art_b2', 'Pixel 2 Export Layer']]);
  });

  it('a removed mask takes the mask tap, and the picture tap stays', () => {
    const s = run(ticked(), { type: 'art_remove_mask', id: 'art_b1' });
    expect(taps(s).map((t) => t[0])).toEqual(['art_x_art_b1', 'art_x_art_b2']);
    expect((art(s).groupWires ?? []).some((w) => w.to === 'art_xm_art_b1' || w.from === 'art_xm_art_b1')).toBe(false);
  });

  it('taps follow a renamed layer', () => {
    const s = run(ticked(), { type: 'art_layer_set', id: 'art_b1', name: 'Sky' });
    expect(taps(s)).toEqual([
      ['art_x_art_b1', 'Sky Export Layer'],
      ['art_x_art_b2', 'Pixel 2 Export Layer'],
      ['art_xm_art_b1', 'Sky Mask Export Layer'],
    ]);
  });

  it('a layer dropped from the group by another road loses its taps at the next change', () => {
    const s0 = ticked();
    const a = art(s0);
    // The blend node gone from the group (as a graph edit inside the group leaves it).
    const broken: AppState = { ...s0, nodes: s0.nodes.map((n) => (n === a ? { ...a, groupNodes: (a.groupNodes ?? []).filter((x) => x.id !== 'art_b2') } : n)) };
    const s = run(broken, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 });
    expect(taps(s).map((t) => t[0])).toEqual(['art_x_art_b1', 'art_xm_art_b1']);
  });
});
