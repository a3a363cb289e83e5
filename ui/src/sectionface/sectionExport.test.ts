// Where a section's export tick taps the graph, and its hints.
import { describe, expect, it } from 'vitest';
import type { GraphWire } from '../graph/model';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import { sectionExportTap, sectionTickHint, tapLayerName } from './sectionExport';
import { sectionByTitle } from './sections';

describe('section export taps', () => {
  it('a section taps its most downstream node that reaches the output through picture wires', () => {
    const s = initialState();
    const color = sectionByTitle('Color')!;
    const tap = sectionExportTap(color, s);
    expect(tap?.depth).toBe(false);
    // Cut the picture road out of that node: the tap moves up to a section node that still feeds
    // the output, or there is none.
    const cut: GraphWire[] = s.wires.filter((w) => w.from !== tap!.tap);
    const after = sectionExportTap(color, { ...s, wires: cut });
    expect(after?.tap).not.toBe(tap!.tap);
    // A mask wire does not carry the picture.
    const masked = s.wires.map((w) => (w.from === tap!.tap ? { ...w, kind: 'mask' as const } : w));
    expect(sectionExportTap(color, { ...s, wires: masked })?.tap).not.toBe(tap!.tap);
  });

  it('the depth map taps its own node only once something is wired to it', () => {
    const s = initialState();
    const map = { id: 'depthmap', type: 'tervix.depth_map', name: 'Depth Map', cat: 'depth', params: {}, textParams: {} };
    const depth = sectionByTitle('Depth Map')!;
    const alone = { ...s, nodes: [...s.nodes, map] };
    expect(sectionExportTap(depth, alone)).toBeNull();
    const wired = { ...alone, wires: [...s.wires, { from: 'src', to: 'depthmap', kind: 'image' as const }] };
    expect(sectionExportTap(depth, wired)).toEqual({ tap: 'depthmap', depth: true, layer: null });
  });

  it("while a layer is active a layer tool taps that layer's node and exports it on the layer", () => {
    const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
    const s = run(initialState(), { type: 'add_layer', maskType: 'radial' }, { type: 'rename_layer', id: 'layer_1_adj', name: 'Sky' });
    const exposure = sectionByTitle('Exposure')!;
    const onLayer = { ...s, activeLayer: 'layer_1_adj' };
    expect(sectionExportTap(exposure, onLayer)).toEqual({ tap: 'layer_1_adj', depth: false, layer: 'layer_1' });
    expect(sectionExportTap(exposure, { ...s, activeLayer: null })).toEqual({ tap: 'exposure', depth: false, layer: null });
    // A section that applies to the whole photo keeps its develop tap while the layer is active.
    expect(sectionExportTap(sectionByTitle('Vignette')!, run(onLayer, { type: 'set_category', title: 'Vignette', on: true }))?.layer).toBeNull();
    expect(tapLayerName(s.nodes, 'layer_1')).toBe('Sky');
    const t = reduce(onLayer, { type: 'set_section_export', title: 'Exposure', tap: 'layer_1_adj', on: true, layer: 'layer_1' });
    expect(t.nodes.find((n) => n.id === 'dev_x_layer_1_exposure')).toMatchObject({ name: 'Sky Exposure Export Layer', layer: 'layer_1' });
    expect(t.wires).toContainEqual({ from: 'layer_1_adj', to: 'dev_x_layer_1_exposure', toPort: 'in', kind: 'image' });
  });

  it.each([
    ['Exposure', false, false, 'Write the picture as Exposure leaves it into the export as its own layer, in the EXR or as a sibling TIFF'],
    ['Exposure', false, true, 'The picture as Exposure leaves it writes into the export as its own layer; click to stop'],
    ['Depth Map', true, false, 'Write the depth map into the export as its own layer, in the EXR or as a sibling TIFF. Written near black, far white (the EXR depth convention)'],
    ['Depth Map', true, true, 'The depth map writes into the export as its own layer; click to stop. Written near black, far white (the EXR depth convention)'],
    ['Exposure', false, false, 'Write the picture as Exposure leaves it on Sky into the export as its own layer, in the EXR or as a sibling TIFF', 'Sky'],
    ['Exposure', false, true, 'The picture as Exposure leaves it on Sky writes into the export as its own layer; click to stop', 'Sky'],
  ])('the %s tick (depth %s, on %s) reads its hint', (title, depth, on, hint, layer?: string) => {
    expect(sectionTickHint(title, depth, on, layer ?? null)).toBe(hint);
  });
});
