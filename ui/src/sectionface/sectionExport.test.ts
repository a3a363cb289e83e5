// Where a section's export tick taps the graph, and its hints.
import { describe, expect, it } from 'vitest';
import type { GraphWire } from '../graph/model';
import { initialState } from '../store/initial';
import { sectionExportTap, sectionTickHint } from './sectionExport';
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
    expect(sectionExportTap(depth, wired)).toEqual({ tap: 'depthmap', depth: true });
  });

  it.each([
    ['Exposure', false, false, 'Write the picture as Exposure leaves it into the export as its own layer, in the EXR or as a sibling TIFF'],
    ['Exposure', false, true, 'The picture as Exposure leaves it writes into the export as its own layer; click to stop'],
    ['Depth Map', true, false, 'Write the depth map into the export as its own layer, in the EXR or as a sibling TIFF. Written near black, far white (the EXR depth convention)'],
    ['Depth Map', true, true, 'The depth map writes into the export as its own layer; click to stop. Written near black, far white (the EXR depth convention)'],
  ])('the %s tick (depth %s, on %s) reads its hint', (title, depth, on, hint) => {
    expect(sectionTickHint(title, depth, on)).toBe(hint);
  });
});
