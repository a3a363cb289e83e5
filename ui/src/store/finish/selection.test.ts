// Finish layers from a selection in the real store: a layer's mask becomes the selection's baked
// matte (keeping the selection's regions for a plain replace), the document selection is emptied
// once taken over, only a Selection Mask is taken, and the compounds add their layer and mask as
// one step.
import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../../graph/model';
import { initialState } from '../initial';
import { reduce } from '../pipeline';
import type { AppState } from '../state';
import { art, layers, run, useFinishSlots } from './finish.testkit';
import { innerOf, maskOf } from './stack';

useFinishSlots();

const region = { kind: 'marquee', op: 'add', x0: 0.1, y0: 0.1, x1: 0.4, y1: 0.5 };
const withSelection = (s: AppState, extra: Partial<GraphNode> = {}): AppState => ({
  ...s,
  nodes: [...s.nodes, { id: 'sel_doc', type: 'tervix.selection_mask', name: 'Selection', regions: [region, { ...region, off: true }], strokes: [], textParams: {}, ...extra }],
});
const maskNode = (s: AppState, id: string) => innerOf(art(s)).nodes.find((n) => n.id === id)!;
const doc = (s: AppState) => s.nodes.find((n) => n.id === 'sel_doc')!;

describe('layers from a selection', () => {
  it('makes the layer\'s mask the baked matte with the selection\'s regions that are on, and empties the document selection', () => {
    const s = withSelection(run(initialState(), { type: 'art_add_layer', kind: 'paint' }));
    const out = run(s, { type: 'art_mask_from_selection', id: 'art_b1', maskId: 'sel_doc', version: 7 });
    const maskId = maskOf(out, 'art_b1')!;
    expect(maskNode(out, maskId)).toMatchObject({ type: 'tervix.brush_mask', name: 'Layer Mask', regions: [region], params: { invert: 0 }, textParams: { matte_id: 'baked:7' } });
    expect(doc(out).regions).toEqual([]);
    expect([out.tool, out.selection]).toEqual(['brush', [maskId]]);
    expect(out.undoStack.length).toBe(s.undoStack.length + 1);
  });

  it('shows a pixel or image layer inside the selection, whatever the mask\'s invert was before', () => {
    for (const kind of ['paint', 'fill']) {
      let s = withSelection(run(initialState(), { type: 'art_add_layer', kind }, { type: 'art_add_mask', id: 'art_b1' }));
      const maskId = maskOf(s, 'art_b1')!;
      const g = art(s);
      // A pixel layer's new mask starts inverted (fully revealed, painting hides); a fill's not.
      s = { ...s, nodes: s.nodes.map((n) => (n === g ? { ...g, groupNodes: g.groupNodes!.map((m) => (m.id === maskId ? { ...m, params: { ...m.params, invert: 1 } } : m)) } : n)) };
      for (const op of ['replace', 'add', 'subtract']) {
        const out = run(s, { type: 'art_mask_from_selection', id: 'art_b1', maskId: 'sel_doc', version: 'v3', op });
        expect([kind, op, maskNode(out, maskId).params?.invert]).toEqual([kind, op, 0]);
      }
    }
  });

  it('adds the selection\'s regions to a brush mask that has regions of its own, and takes only a Selection Mask', () => {
    let s = withSelection(run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_mask', id: 'art_b1' }));
    const maskId = maskOf(s, 'art_b1')!;
    const own = { kind: 'path', op: 'add', points: [[0.5, 0.5]] };
    const g = art(s);
    s = { ...s, nodes: s.nodes.map((n) => (n === g ? { ...g, groupNodes: g.groupNodes!.map((m) => (m.id === maskId ? { ...m, regions: [own] } : m)) } : n)) };
    const out = run(s, { type: 'art_mask_from_selection', id: 'art_b1', maskId: 'sel_doc', version: 'v2', op: 'subtract' });
    expect(maskNode(out, maskId).regions).toEqual([own, { ...region, op: 'subtract' }]);
    expect(reduce(s, { type: 'art_mask_from_selection', id: 'art_b1', maskId: 'exposure', version: 1 })).toBe(s);
  });

  it('fills a selection in the paint colour, isolates it, or removes the object under it, each as one step', () => {
    const s = withSelection(initialState());
    const filled = run(s, { type: 'art_fill_from_selection', maskId: 'sel_doc', color: '#FF8800', version: 3 });
    expect(layers(filled).map((l) => [l.content.artKind, l.content.textParams?.color])).toEqual([['fill', '#ff8800']]);
    expect(maskNode(filled, maskOf(filled, layers(filled)[0].blend.id)!).textParams?.matte_id).toBe('baked:3');
    expect(filled.undoStack.length).toBe(s.undoStack.length + 1);
    const lifted = run(s, { type: 'art_layer_from_selection', maskId: 'sel_doc', version: 4 });
    expect(layers(lifted).map((l) => l.content.artKind)).toEqual(['lift']);
    const removed = run(s, { type: 'art_remove_from_selection', maskId: 'sel_doc' });
    const l = layers(removed)[0];
    expect([l.content.artKind, l.blend.name]).toEqual(['fix', 'Removed object']);
    expect(maskNode(removed, maskOf(removed, l.blend.id)!)).toMatchObject({ name: 'Removed object', textParams: { source: 'sel_doc' } });
  });

  it('adds a fill-brush layer or a smart layer with its mask and tool', () => {
    const fill = run(initialState(), { type: 'art_add_fill_layer' });
    expect(layers(fill)[0].content.artKind).toBe('fix');
    expect(maskOf(fill, layers(fill)[0].blend.id)).not.toBeNull();
    expect(fill.tool).toBe('fill');
    const smart = run(initialState(), { type: 'art_add_smart_layer' });
    const m = maskOf(smart, layers(smart)[0].blend.id)!;
    expect(maskNode(smart, m).type).toBe('tervix.smart_mask');
    expect(smart.tool).toBe('smart');
  });
});
