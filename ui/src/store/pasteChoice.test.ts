import { describe, expect, it } from 'vitest';
import { initialState } from './initial';
import { reduce } from './pipeline';
import { defaultChoice, pasteOffer, readChoice, takesAll } from './pasteChoice';
import { freshGraphFor } from './helpers';
import type { Action, AppState } from './state';

const run = (s: AppState, ...actions: Action[]) => actions.reduce(reduce, s);
const node = (s: AppState, id: string) => s.nodes.find((n) => n.id === id);

/** An edited sample photograph, copied: a warmer white balance, an exposure, a crop, a masked
 * layer and a Finish paint layer; then another photograph opened. */
function copiedAndOther() {
  const first = initialState();
  const source = first.activeImage;
  const edited = run(
    first,
    { type: 'set_param', id: 'exposure', param: 'exposure', value: 1.25 },
    { type: 'set_param', id: 'stdcolor', param: 'temperature', value: 4200 },
    { type: 'set_param', id: 'crop', param: 'crop_w', value: 0.5 },
    { type: 'add_layer', maskType: 'radial' },
    { type: 'art_add_layer', kind: 'paint' },
    { type: 'copy_edits' },
  );
  const other = first.images.find((i) => i.id !== source)!.id;
  return { edited, target: run(edited, { type: 'select_image', id: other }, { type: 'graph_settled', id: other }), source };
}

describe('pasting part of an edit', () => {
  it('offers the adjustments the copy changes, all ticked, and its local edits unticked', () => {
    const { edited, source } = copiedAndOther();
    const clip = edited.editClipboard!;
    const offer = pasteOffer({ nodes: clip.nodes, wires: clip.wires }, freshGraphFor(edited, source));
    expect(offer.sections).toEqual(['Exposure', 'Color']);
    expect(offer.local).toEqual({ crop: 1, layers: 1, finish: 1 });
    const choice = defaultChoice(offer);
    expect(choice).toEqual({ sections: ['Exposure', 'Color'], local: {} });
    expect(takesAll(offer, choice)).toBe(false);
    expect(takesAll(offer, { ...choice, local: { crop: true, layers: true, finish: true } })).toBe(true);
  });

  it('the default paste takes the look and leaves the crop, layers and Finish stack behind', () => {
    const { edited, target } = copiedAndOther();
    const offer = pasteOffer({ nodes: edited.editClipboard!.nodes, wires: edited.editClipboard!.wires }, freshGraphFor(edited, edited.activeImage));
    const t = reduce(target, { type: 'paste_edits', choice: defaultChoice(offer) });
    expect(node(t, 'exposure')?.params?.exposure).toBe(1.25);
    expect(node(t, 'stdcolor')?.params?.temperature).toBe(4200);
    expect(node(t, 'crop')).toBeUndefined();
    expect(t.nodes.some((n) => n.id.startsWith('layer_'))).toBe(false);
    expect(node(t, 'art')).toBeUndefined();
    // The chain still runs from the source to the output.
    for (const id of ['stdcolor', 'exposure', 'profile', 'output']) expect(t.wires.some((w) => w.to === id)).toBe(true);
    expect(t.undoStack.length).toBe(target.undoStack.length + 1);
  });

  it('pastes one section alone, and the local edits ticked', () => {
    const { target } = copiedAndOther();
    const exposureOnly = reduce(target, { type: 'paste_edits', choice: { sections: ['Exposure'], local: {} } });
    expect(node(exposureOnly, 'exposure')?.params?.exposure).toBe(1.25);
    expect(node(exposureOnly, 'stdcolor')?.params?.temperature ?? 6500).toBe(6500);
    const withCrop = reduce(target, { type: 'paste_edits', choice: { sections: [], local: { crop: true, layers: true } } });
    expect(node(withCrop, 'crop')?.params?.crop_w).toBe(0.5);
    expect(withCrop.nodes.some((n) => n.id.startsWith('layer_1'))).toBe(true);
    expect(node(withCrop, 'art')).toBeUndefined();
    expect(node(withCrop, 'exposure')?.params?.exposure ?? 0).toBe(0);
    // Without a choice, or a choice of everything, the whole edit comes.
    const whole = reduce(target, { type: 'paste_edits' });
    expect(node(whole, 'art')).toBeDefined();
    expect(node(reduce(target, { type: 'paste_edits', choice: { sections: ['Exposure', 'Color'], local: { crop: true, layers: true, finish: true } } }), 'art')).toBeDefined();
  });

  it('reads only known sections and parts from an action', () => {
    expect(readChoice({ sections: ['Exposure', 'Nope', 3], local: { crop: true, warps: 'yes', bogus: true } })).toEqual({ sections: ['Exposure'], local: { crop: true } });
    expect(readChoice(null)).toBeNull();
    expect(readChoice({ local: {} })).toBeNull();
  });
});
