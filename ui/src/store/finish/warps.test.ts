// Warps, dodge and burn, copied pictures and baked warps of the Finish stack in the real store:
// the picture warp stands first in a placed layer's effects, opens its tool, switches kind
// (reopening the tool of the new kind) and goes again, closing its tool; dodge and burn reuses a
// fitting layer; a copy lands right above the layer it was asked for, unless the take changed; a
// baked warp keeps its layer and unbakes with its mask.
import { describe, expect, it } from 'vitest';
import { initialState } from '../initial';
import { reduce } from '../pipeline';
import type { Action, AppState } from '../state';
import { layers, run, useFinishSlots } from './finish.testkit';
import { cropStamp } from './contentActions';
import { findLayer, innerOf, maskOf } from './stack';

useFinishSlots();

const layer = (s: AppState, id: string) => findLayer(layers(s), id)!.layer;
const image = () => run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/a.png' }, name: 'A', box: { x: 0, y: 0, w: 0.5, h: 0.5 } });

describe('picture warps', () => {
  it('adds the warp first, opens its tool, switches kind and removes it with its tool', () => {
    let s = run(image(), { type: 'art_add_fx', id: 'art_b2', fx: 'shadow' });
    s = run(s, { type: 'art_layer_warp', id: 'art_b2', on: true, edit: true });
    const fx = layer(s, 'art_b2').fx;
    expect(fx.map((f) => f.artKind)).toEqual(['picture_warp', 'shadow']);
    expect(fx[0]).toMatchObject({ id: 'art_p2_warp', textParams: { space: 'picture', edges: 'transparent' } });
    expect([s.tool, s.warpTarget]).toEqual(['gridwarp', 'art_p2_warp']);
    s = run(s, { type: 'art_warp_kind', id: 'art_p2_warp', kind: 'shapes' });
    expect(layer(s, 'art_b2').fx[0].textParams?.kind).toBe('shapes');
    expect(s.tool).toBe('shapewarp');
    expect(run(s, { type: 'art_warp_kind', id: 'art_p2_warp', kind: 'shapes' })).toBe(s);
    s = run(s, { type: 'art_layer_warp', id: 'art_b2', on: false });
    expect(layer(s, 'art_b2').fx.map((f) => f.artKind)).toEqual(['shadow']);
    expect([s.tool, s.warpTarget]).toEqual(['none', null]);
  });

  it('is only for placed layers, and the edit action opens and closes its tool', () => {
    const s = image();
    expect(reduce(s, { type: 'art_layer_warp', id: 'art_b1', on: true })).toBe(s);
    let w = run(s, { type: 'art_layer_warp', id: 'art_b2', on: true });
    expect(w.tool).toBe(s.tool);
    w = run(w, { type: 'art_warp_edit', id: 'art_p2_warp', on: true });
    expect(w.warpTarget).toBe('art_p2_warp');
    w = run(w, { type: 'art_warp_edit', id: 'art_p2_warp', on: false });
    expect([w.tool, w.warpTarget]).toEqual(['none', null]);
  });
});

describe('dodge and burn, copies', () => {
  it('reuses the active soft-light paint layer, else adds a Dodge & Burn layer', () => {
    let s = run(initialState(), { type: 'set_panel_tab', tab: 'layers' }, { type: 'art_arm_dodge', tool: 'burn' });
    expect(layers(s).map((l) => [l.blend.name, l.blend.textParams?.mode])).toEqual([['Dodge & Burn 1', 'soft_light']]);
    expect([s.tool, s.dodgeMode]).toEqual(['burn', 'burn']);
    s = run(s, { type: 'art_arm_dodge', tool: 'dodge' });
    expect(layers(s)).toHaveLength(1);
    expect(s.dodgeMode).toBe('dodge');
    expect(run(s, { type: 'art_arm_dodge', tool: 'smudge' })).toBe(s);
  });

  it('puts a copied picture right above the asked layer, anchored to the scene', () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' });
    const expected = { image: s.activeImage, take: s.activeTakes[s.activeImage] ?? null, crop: cropStamp(s) };
    const copied = run(s, { type: 'art_layer_via_copy', path: '/cache/copy.png', box: { x: 0.2, y: 0.2, w: 0.3, h: 0.3 }, aspect: 1.5, name: 'Pixel 1 copy', above: 'art_b1', expected });
    const ls = layers(copied);
    expect(ls.map((l) => l.blend.name)).toEqual(['Pixel 1', 'Pixel 1 copy', 'Pixel 2']);
    expect(ls[1].content.textParams).toMatchObject({ path: '/cache/copy.png', origin: 'copy' });
    expect(ls[1].blend.textParams).toMatchObject({ anchor: 'scene', fit: 'place' });
    expect(ls[1].blend.params).toMatchObject({ warp_bx: 0.2, warp_aspect: 1.5 });
    expect(copied.artActive).toBe(ls[1].blend.id);
    expect(run(s, { type: 'art_layer_via_copy', path: '/cache/copy.png', box: { x: 0, y: 0, w: 1, h: 1 }, expected: { ...expected, take: 'other' } })).toBe(s);
  });
});

describe('baking a warp layer', () => {
  it('turns the warp into its rendered picture, keeping the whole layer, and unbaking restores it with its mask', () => {
    let s = run(initialState(), { type: 'art_add_layer', kind: 'warp' }, { type: 'art_add_fx', id: 'art_b1', fx: 'glow' }, { type: 'art_add_mask', id: 'art_b1' });
    s = run(s, { type: 'art_layer_set', id: 'art_b1', opacity: 60 }, { type: 'art_warp_edit', id: 'art_p1', on: true });
    expect(s.tool).toBe('gridwarp');
    const before = layer(s, 'art_b1');
    const expected = { image: s.activeImage, take: s.activeTakes[s.activeImage] ?? null, crop: cropStamp(s) };
    const baked = run(s, { type: 'art_bake_warp', id: 'art_b1', path: '/cache/bake.png', box: { x: 0.1, y: 0.2, w: 0.5, h: 0.4 }, aspect: 1.5, expected });
    const l = layer(baked, 'art_b1');
    expect(l.content).toMatchObject({ id: 'art_p1', type: 'tervix.file', artKind: 'image', textParams: { path: '/cache/bake.png', origin: 'bake' } });
    expect(l.fx).toEqual([]);
    expect(l.blend.params).toMatchObject({ opacity: 60, warp_bx: 0.1, warp_bh: 0.4, warp_aspect: 1.5 });
    expect(l.blend.textParams).toMatchObject({ anchor: 'scene', fit: 'place' });
    expect(maskOf(baked, 'art_b1')).toBeNull();
    expect([baked.tool, baked.warpTarget]).toEqual(['none', null]);
    expect((l.content.bakedFrom as { content: { type: string } }).content.type).toBe('tervix.layer_warp');
    // A bake computed for another take never lands.
    expect(run(s, { type: 'art_bake_warp', id: 'art_b1', path: '/cache/bake.png', box: { x: 0, y: 0, w: 1, h: 1 }, expected: { ...expected, take: 'other' } })).toBe(s);
    const back = run(baked, { type: 'art_layer_set', id: 'art_b1', name: 'Bent' }, { type: 'art_unbake_warp', id: 'art_b1' });
    const u = layer(back, 'art_b1');
    expect(u.content.type).toBe('tervix.layer_warp');
    expect(u.fx.map((f) => f.artKind)).toEqual(before.fx.map((f) => f.artKind));
    expect(u.blend).toMatchObject({ name: 'Bent', params: { opacity: 60 } });
    expect(maskOf(back, 'art_b1')).toBe('art_m_art_b1');
    const mask = innerOf(back.nodes.find((n) => n.id === 'art')!).nodes.find((n) => n.id === 'art_m_art_b1')!;
    expect(mask.x).toBeGreaterThan(-500_000);
  });

  it('bakes only a frame-space warp layer', () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'paint' });
    expect(reduce(s, { type: 'art_bake_warp', id: 'art_b1', path: '/x.png', box: { x: 0, y: 0, w: 1, h: 1 } })).toBe(s);
    expect(reduce(s, { type: 'art_unbake_warp', id: 'art_b1' })).toBe(s);
  });
});
