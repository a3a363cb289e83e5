// The layer flows against a real store and fake back-end calls: the boxes image layers arrive in,
// a cancelled or failed Bake Warp (only a preview refresh), a finished one (one dispatch and the
// bundle note), mask off and on, and image layers from a file.
import { describe, expect, it } from 'vitest';
import type { LayerCopy } from '../../backend/wrappers/vision';
import type { AppState } from '../../store';
import { layers, run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import { addImageLayerFromFile, bakeWarpFlow, bundleSize, fittedBox, MASK_OFF_FLASH, MASK_ON_FLASH, nameFromPath, setMaskOff } from './flows';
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
