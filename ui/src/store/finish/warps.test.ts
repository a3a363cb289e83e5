// Warps, dodge and burn and copied pictures of the Finish stack in the real store: the picture
// warp stands first in a placed layer's effects, opens its tool, switches kind (reopening the tool
// of the new kind) and goes again, closing its tool; dodge and burn reuses a fitting layer; a copy
// lands right above the layer it was asked for, unless the take changed.
import { describe, expect, it } from 'vitest';
import { initialState } from '../initial';
import { reduce } from '../pipeline';
import type { Action, AppState } from '../state';
import { layers, run, useFinishSlots } from './finish.testkit';
import { cropStamp } from './contentActions';
import { findLayer, FINISH_IN, innerOf, readStack } from './stack';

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
    let s = run(initialState(), { type: 'art_arm_dodge', tool: 'burn' });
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
