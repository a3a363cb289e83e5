// The layers section's list of mask layers, in their number order.
import { describe, expect, it } from 'vitest';
import { keepItems } from '../store/appStore';
import { initialState } from '../store/initial';
import { reduce } from '../store';
import { layerRows, layerSectionNodes } from './LayersSection';

describe('layer rows', () => {
  it('pairs each adjustment with its mask, by layer number', () => {
    const nodes = [
      { id: 'layer_10_adj', type: 'tervix.exposure' },
      { id: 'layer_2_adj', type: 'tervix.exposure' },
      { id: 'layer_2_mask', type: 'tervix.radial_mask' },
      { id: 'exposure', type: 'tervix.exposure' },
    ];
    const rows = layerRows(nodes);
    expect(rows.map((r) => [r.adj.id, r.mask?.id ?? null])).toEqual([
      ['layer_2_adj', 'layer_2_mask'],
      ['layer_10_adj', null],
    ]);
  });

  it('are made from the layer and removal nodes alone, which an edit of another node leaves as they were', () => {
    const nodes = [
      { id: 'layer_10_adj', type: 'tervix.exposure' },
      { id: 'layer_2_adj', type: 'tervix.exposure' },
      { id: 'layer_2_mask', type: 'tervix.radial_mask' },
      { id: 'layer_2_maskx', type: 'tervix.radial_mask' },
      { id: 'inpaint_1', type: 'tervix.inpaint' },
      { id: 'inpaint_2', type: 'tervix.exposure' },
      { id: 'exposure', type: 'tervix.exposure' },
    ];
    expect(layerSectionNodes({ nodes }).map((n) => n.id)).toEqual(['layer_10_adj', 'layer_2_adj', 'layer_2_mask', 'inpaint_1']);
    expect(layerRows(layerSectionNodes({ nodes }))).toEqual(layerRows(nodes));

    let s = reduce(initialState(), { type: 'add_layer', maskType: 'radial' });
    const kept = keepItems<(typeof s.nodes)[number]>();
    const first = kept(layerSectionNodes(s));
    expect(first.map((n) => n.id)).toEqual(expect.arrayContaining(['layer_1_adj', 'layer_1_mask']));
    s = reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 });
    expect(kept(layerSectionNodes(s))).toBe(first);
    s = reduce(s, { type: 'set_layer_enabled', id: 'layer_1_adj', enabled: false });
    expect(kept(layerSectionNodes(s))).not.toBe(first);
  });
});
