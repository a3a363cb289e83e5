// The layers section's list of mask layers, in their number order.
import { describe, expect, it } from 'vitest';
import { layerRows } from './LayersSection';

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
});
