// The layer flows against a real store and fake back-end calls: the boxes image layers arrive in,
// a cancelled or failed Bake Warp (only a preview refresh), a finished one (one dispatch and the
// bundle note), what New Layer via Copy copies and where its layer goes, the selection baked into
// a layer's mask, which mask Selection from Mask loads and what its answers do, mask off and on, and image layers from a file.
import { describe, expect, it } from 'vitest';
import type { LayerCopy } from '../../backend/wrappers/vision';
import type { AppState } from '../../store';
import { layers, run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import { finishGroup, nodeIn, innerOf } from '../../store/finish/stack';
import {
  addImageLayerFromFile,
  bakeWarpFlow,
  bundleSize,
  copySourceOf,
  fittedBox,
  layerViaCopy,
  MASK_FROM_SELECTION_BUSY,
  MASK_OFF_FLASH,
  maskFromSelection,
  MASK_ON_FLASH,
  maskForSelection,
  nameFromPath,
  SELECTION_FROM_MASK_BUSY,
  selectionFromMask,
  setMaskOff,
} from './flows';
import { fakeFlows } from './flows.testkit';

useFinishSlots();

const warpStack = () => run(initialState(), { type: 'art_add_layer', kind: 'warp' });

describe('image layer boxes', () => {
  it.each([
    ['4000 x 1000 on 3:2', 4000, 1000, 1.5, { x: 0, y: 0.3125, w: 1, h: 0.375 }],
    ['1000 x 1000 on 3:2', 1000, 1000, 1.5, { x: (1 - 2 / 3) / 2, y: 0, w: 2 / 3, h: 1 }],
    ['the frame aspect unknown', 300, 200, null, { x: 0, y: 0, w: 1, h: 1 }],
  ])('%s', (_what, w, h, aspect, box) => {
    const got = fittedBox(w, h, aspect)!;
    for (const k of ['x', 'y', 'w', 'h'] as const) expect(got[k]).toBeCloseTo(box[k], 12);
  });

  it('gives no box for an unknown size', () => {
    expect(fittedBox(0, 100, 1.5)).toBeNull();
    expect(fittedBox(Number.NaN, 100, 1.5)).toBeNull();
  });

  it.each([
    [25_400_000, 'about 25 MB'],
    [9_960_000, 'about 10.0 MB'],
    [2_345_000, 'about 2.3 MB'],
    [100_000, 'about 0.1 MB'],
    [99_999, 'under 0.1 MB'],
  ])('a bake of %d bytes adds %s', (bytes, text) => expect(bundleSize(bytes)).toBe(text));

  it.each([
    ['/photos/trip/Sky Plate.tif', 'Sky Plate'],
    ['C:\\scans\\logo.final.png', 'logo.final'],
    ['/x/.png', '.png'],
    ['/x/', 'Image'],
  ])('names a layer from %s', (path, name) => expect(nameFromPath(path)).toBe(name));
});

describe('Bake Warp', () => {
  it('a cancelled bake leaves the stack unchanged and only refreshes the preview', async () => {
    const f = fakeFlows(warpStack(), { watchBake: async () => null });
    const before = f.state().nodes;
    await bakeWarpFlow(f, 'art_b1');
    expect(f.sent).toEqual([{ type: 'bump_preview' }]);
    expect(f.state().nodes).toBe(before);
    expect(f.busyLines).toEqual(['BAKE WARP · baking the warp', null]);
  });

  it('a failure refreshes the preview and reports the tool error', async () => {
    const f = fakeFlows(warpStack(), { bakeWarpLayer: async () => Promise.reject(new Error('Error: the disk is full')) });
    await bakeWarpFlow(f, 'art_b1');
    expect(f.sent.map((a) => a.type)).toEqual(['bump_preview']);
    expect(f.errors).toEqual(['Bake Warp: the disk is full']);
  });

  it('a finished bake becomes the layer once and tells what it adds to the bundles', async () => {
    const copy: LayerCopy = { path: '/tmp/warp.tif', box: [0, 0, 1, 1], aspect: 1.5, width: 30, height: 20, bytes: 12_600_000 };
    const f = fakeFlows(warpStack(), { bakeWarpLayer: async () => copy });
    await bakeWarpFlow(f, 'art_b1');
    expect(f.sent).toHaveLength(1);
    expect(f.sent[0]).toMatchObject({ type: 'art_bake_warp', id: 'art_b1', path: '/tmp/warp.tif', box: { x: 0, y: 0, w: 1, h: 1 }, aspect: 1.5 });
    expect(layers(f.state())[0].content.bakedFrom).toBeDefined();
    expect(f.flashes).toEqual(['Bake Warp: this picture adds about 13 MB to each recovery bundle (Preferences > Backup)']);
  });

  it('does nothing on a layer that is not a live warp', async () => {
    const f = fakeFlows(run(initialState(), { type: 'art_add_layer', kind: 'paint' }));
    await bakeWarpFlow(f, 'art_b1');
    expect([f.sent, f.busyLines]).toEqual([[], []]);
  });
});

describe('New Layer via Copy', () => {
  const paint = () => run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_layer_set', id: 'art_b1', name: 'Sky' });
  const fill = () => run(initialState(), { type: 'art_add_layer', kind: 'fill' });
  const warpedImage = () => run(initialState(), { type: 'art_add_layer', kind: 'image' }, { type: 'art_layer_warp', id: 'art_b1', on: true });
  it.each([
    ['no Finish stack', () => initialState(), { source: 'art_in', carrier: '', name: 'Picture copy', above: null }],
    ['a Pixel layer active', paint, { source: 'art_p1', carrier: 'art_b1', name: 'Sky copy', above: 'art_b1' }],
    ['a Fill layer active: the picture entering the stack, placed above it', fill, { source: 'art_in', carrier: '', name: 'Picture copy', above: 'art_b1' }],
    ['an image layer with a picture warp: the warped picture', warpedImage, { source: 'art_p1_warp', carrier: 'art_b1', above: 'art_b1' }],
  ])('%s', (_what, make, want) => expect(copySourceOf(make())).toMatchObject(want));

  it('without a Finish stack the bake renders the picture entering the stack, and the result adds the stack', async () => {
    const copy: LayerCopy = { path: '/tmp/copy.tif', box: [0.3, 0.3, 0.3, 0.4], aspect: 1.5, width: 1800, height: 1600, bytes: 1_000 };
    const asked: Array<{ graphHasSlot: boolean; source: string; carrier: string }> = [];
    const f = fakeFlows(initialState(), {
      bakeLayerCopy: async (s, _sel, source, carrier) => {
        const art = finishGroup(s.nodes);
        asked.push({ graphHasSlot: !!art && !!nodeIn(innerOf(art), 'art_in'), source, carrier });
        return copy;
      },
    });
    expect(finishGroup(f.state().nodes)).toBeUndefined();
    await layerViaCopy(f, 'sel_doc');
    expect(asked).toEqual([{ graphHasSlot: true, source: 'art_in', carrier: '' }]);
    expect(f.sent.map((a) => a.type)).toEqual(['art_layer_via_copy']);
    const made = layers(f.state());
    expect(made.map((l) => [l.blend.name, l.content.textParams?.origin, l.content.textParams?.path])).toEqual([['Picture copy', 'copy', '/tmp/copy.tif']]);
  });

  it('a cancelled copy leaves the document as it was and only refreshes the preview', async () => {
    const f = fakeFlows(paint(), { watchBake: async () => null });
    const before = f.state().nodes;
    await layerViaCopy(f, 'sel_doc');
    expect(f.sent).toEqual([{ type: 'bump_preview' }]);
    expect(f.state().nodes).toBe(before);
    expect(f.busyLines).toEqual(['NEW LAYER VIA COPY · copying the selection', null]);
  });
});

describe('Mask from selection', () => {
  const RECT = { kind: 'marquee', op: 'replace', x0: 0.2, y0: 0.2, x1: 0.5, y1: 0.6, shape: 'rect' };
  const fillWithSelection = () => run(initialState(), { type: 'art_add_layer', kind: 'fill' }, { type: 'arm_document_selection' }, { type: 'add_region', id: 'sel_doc', region: RECT });
  const maskNode = (s: AppState) => innerOf(finishGroup(s.nodes)!).nodes.find((n) => n.id === 'art_m_art_b1');

  it.each([
    ['a layer without a mask: one is made from the selection', fillWithSelection, null],
    ['a layer with a mask: the bake combines with it', () => run(fillWithSelection(), { type: 'art_add_mask', id: 'art_b1' }), 'art_m_art_b1'],
  ])('%s', async (_what, make, existing) => {
    const asked: unknown[][] = [];
    const f = fakeFlows(make(), {
      bakeLayerMask: async (_s, ...args) => {
        asked.push(args);
        return '00000000000000cd';
      },
    });
    await maskFromSelection(f, 'art_b1', 'replace');
    expect(asked).toEqual([['sel_doc', 'art_b1', existing, 'replace']]);
    expect(f.sent).toEqual([{ type: 'art_mask_from_selection', id: 'art_b1', maskId: 'sel_doc', version: '00000000000000cd', op: 'replace' }]);
    const mask = maskNode(f.state());
    expect([mask?.type, mask?.textParams?.matte_id, mask?.regions]).toEqual(['tervix.brush_mask', 'baked:00000000000000cd', [RECT]]);
    expect(f.busyLines).toEqual([MASK_FROM_SELECTION_BUSY, null]);
  });

  it('a failed bake reports it and leaves the layer without a mask', async () => {
    const f = fakeFlows(fillWithSelection(), { bakeLayerMask: async () => Promise.reject(new Error('Error: nothing rendered')) });
    await maskFromSelection(f, 'art_b1', 'add');
    expect([f.sent, f.errors]).toEqual([[], ['Mask from selection: nothing rendered']]);
    expect(maskNode(f.state())).toBeUndefined();
  });
});

describe('Selection from Mask', () => {
  const RECT = { kind: 'marquee', op: 'replace', x0: 0.2, y0: 0.2, x1: 0.5, y1: 0.6, shape: 'rect' };
  const finishTab = (s: AppState): AppState => ({ ...s, panelTab: 'layers' });
  const masked = (region: boolean) =>
    finishTab(run(initialState(), { type: 'art_add_layer', kind: 'fill' }, { type: 'art_add_mask', id: 'art_b1' }, ...(region ? [{ type: 'add_region', id: 'art_m_art_b1', region: RECT }] : [])));
  it.each([
    ['a FINISH layer without a mask', () => finishTab(run(initialState(), { type: 'art_add_layer', kind: 'paint' })), undefined],
    ['a FINISH layer whose mask is empty', () => masked(false), undefined],
    ['a FINISH layer whose mask holds a rectangle', () => masked(true), 'art_m_art_b1'],
    ['a radial adjustment layer in Develop', () => run(initialState(), { type: 'add_layer', maskType: 'radial' }), 'layer_1_mask'],
    ['an unpainted brush adjustment layer in Develop', () => run(initialState(), { type: 'add_layer', maskType: 'brush' }), undefined],
    ['the FINISH tab does not take the adjustment layer', () => finishTab(run(initialState(), { type: 'add_layer', maskType: 'radial' })), undefined],
  ])('%s', (_what, make, want) => expect(maskForSelection(make())?.id).toBe(want));

  it('loads the baked raster as the document selection under its busy line', async () => {
    const f = fakeFlows(masked(true), { bakeMaskRaster: async (_s, id) => (id === 'art_m_art_b1' ? '00000000000000ab' : null) });
    await selectionFromMask(f, 'art_m_art_b1');
    expect(f.sent).toEqual([{ type: 'load_selection_from_mask', maskId: 'art_m_art_b1', version: '00000000000000ab' }]);
    expect(f.state().nodes.find((n) => n.id === 'sel_doc')?.textParams?.matte_id).toBe('baked:00000000000000ab');
    expect(f.busyLines).toEqual([SELECTION_FROM_MASK_BUSY, null]);
  });

  it.each([
    ['a failure', async () => Promise.reject(new Error('Error: no node art_m_art_b1')), ['Selection from Mask: no node art_m_art_b1']],
    ['an answer without a version', async () => null, ['Selection from Mask: the mask could not be baked']],
  ])('%s reports the tool error and leaves the selection as it was', async (_what, bake, errors) => {
    const f = fakeFlows(masked(true), { bakeMaskRaster: bake });
    const before = f.state().nodes;
    await selectionFromMask(f, 'art_m_art_b1');
    expect([f.sent, f.errors, f.busyLines]).toEqual([[], errors, [SELECTION_FROM_MASK_BUSY, null]]);
    expect(f.state().nodes).toBe(before);
  });

  it('drops the answer when another photograph was opened meanwhile', async () => {
    const start = masked(true);
    let calls = 0;
    const f = fakeFlows(start, { bakeMaskRaster: async () => '00000000000000ab' });
    f.getState = () => (calls++ === 0 ? start : { ...start, activeImage: 'another' });
    await selectionFromMask(f, 'art_m_art_b1');
    expect([f.sent, f.errors]).toEqual([[], []]);
  });
});

describe('mask off and image layers', () => {
  it('turns a mask off and on with its flash', () => {
    const f = fakeFlows(run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_mask', id: 'art_b1' }));
    setMaskOff(f, 'art_m_art_b1', true);
    setMaskOff(f, 'art_m_art_b1', false);
    expect(f.sent).toEqual([
      { type: 'set_param', id: 'art_m_art_b1', param: 'mask_off', value: 1 },
      { type: 'set_param', id: 'art_m_art_b1', param: 'mask_off', value: 0 },
    ]);
    expect(f.flashes).toEqual([MASK_OFF_FLASH, MASK_ON_FLASH]);
  });

  it('adds a picked file as a layer fitted in the frame, named after the file', async () => {
    const s0 = initialState();
    const s = { ...s0, view: { ...s0.view, frameDims: { [s0.activeImage]: { w: 3000, h: 2000 } } } } as AppState;
    const f = fakeFlows(s, { pickImageFile: async () => '/photos/banner.png', imageLayerProbe: async () => ({ width: 4000, height: 1000, missing: null }) });
    await addImageLayerFromFile(f);
    expect(f.sent[0]).toMatchObject({ type: 'art_add_image_layer', source: { kind: 'file', path: '/photos/banner.png', layer: '' }, name: 'banner', box: { x: 0, y: 0.3125, w: 1, h: 0.375 } });
    expect(layers(f.state()).map((l) => l.blend.name)).toEqual(['banner']);
  });

  it('a cancelled file pick adds nothing', async () => {
    const f = fakeFlows(initialState());
    await addImageLayerFromFile(f);
    expect(f.sent).toEqual([]);
  });
});
