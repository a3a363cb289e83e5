// The Finish layers' content, effects and pictures in the real store: parameters and strokes of
// a layer (in the stack or inside a layer group), effects added, reordered (never across the
// picture warp), switched and removed, a duplicate with its mask, image layers placed in their
// box, and answers computed for another take never landing.
import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../../graph/model';
import { initialState } from '../initial';
import { reduce } from '../pipeline';
import type { Action, AppState } from '../state';
import { art, layers, run, useFinishSlots } from './finish.testkit';
import { cropStamp } from './contentActions';
import { findLayer, FINISH_IN, innerOf, membersOf, readStack } from './stack';

useFinishSlots();

const layer = (s: AppState, id: string) => findLayer(layers(s), id)!.layer;
const inner = (s: AppState, id: string): GraphNode | undefined => {
  const all: GraphNode[] = [];
  const stack = [art(s).groupNodes ?? []];
  while (stack.length) for (const n of stack.pop()!) (all.push(n), n.groupNodes && stack.push(n.groupNodes));
  return all.find((n) => n.id === id);
};
const painted = () => run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'gradient' });

describe('layer content', () => {
  it.each([
    ['a number writes a parameter', 'art_b2', 'angle', 30, (n: GraphNode) => n.params?.angle, 30],
    ['a text writes a text parameter', 'art_b2', 'color_a', '#112233', (n: GraphNode) => n.textParams?.color_a, '#112233'],
    ['by content id too', 'art_p2', 'midpoint', 70, (n: GraphNode) => n.params?.midpoint, 70],
  ] as const)('%s', (_what, id, param, value, read, want) => {
    const s = run(painted(), { type: 'art_content_set', id, param, value });
    expect(read(layer(s, 'art_b2').content)).toBe(want);
    expect(s.undoStack.length).toBe(painted().undoStack.length + 1);
  });

  it('refuses what it cannot write, and an unchanged value changes nothing', () => {
    const s = painted();
    expect(reduce(s, { type: 'art_content_set', id: 'nope', param: 'angle', value: 1 })).toBe(s);
    expect(reduce(s, { type: 'art_content_set', id: 'art_b2', param: 'angle', value: { x: 1 } })).toBe(s);
    expect(reduce(s, { type: 'art_content_set', id: 'art_b2', param: 'angle', value: 0 })).toBe(s);
  });

  it('appends strokes, clipped to the document selection\'s regions that are on, and replaces the last one\'s points', () => {
    let s = run(painted(), { type: 'art_add_stroke', id: 'art_b1', stroke: { points: [[0.1, 0.1]], radius: 0.02 } });
    expect(layer(s, 'art_b1').content.strokes).toEqual([{ points: [[0.1, 0.1]], radius: 0.02 }]);
    const region = { kind: 'rect', x: 0, y: 0, w: 0.5, h: 0.5 };
    s = { ...s, nodes: [...s.nodes, { id: 'sel_doc', type: 'tervix.selection_mask', regions: [region, { kind: 'rect', off: true }] }] };
    s = run(s, { type: 'art_add_stroke', id: 'art_b1', stroke: { points: [[0.2, 0.2]] } }, { type: 'art_update_stroke', id: 'art_b1', points: [[0.2, 0.2], [0.3, 0.3]] });
    const strokes = layer(s, 'art_b1').content.strokes as Array<Record<string, unknown>>;
    expect(strokes).toHaveLength(2);
    expect(strokes[1]).toEqual({ points: [[0.2, 0.2], [0.3, 0.3]], clip: JSON.stringify([region]) });
  });

  it('holds the dodge strength to 1..100 and keeps only colour texts for the paint colour', () => {
    const s = initialState();
    expect(run(s, { type: 'set_dodge_strength', strength: 400 }).dodgeStrength).toBe(100);
    expect(run(s, { type: 'set_dodge_strength', strength: 0.2 }).dodgeStrength).toBe(1);
    expect(run(s, { type: 'set_paint_color', color: '#ABCDEF' }).paintColor).toBe('#abcdef');
    expect(run(s, { type: 'set_paint_color', color: 'blue' })).toBe(s);
    expect(run(s, { type: 'set_clone_offset', offset: [0.1, 0.2] }, { type: 'set_clone_source', at: { x: 0.5, y: 0.5 } })).toMatchObject({ cloneSource: [0.5, 0.5], cloneOffset: null });
  });
});

describe('layer effects', () => {
  it('adds effects after the content, reorders them and removes one as single steps', () => {
    let s = run(painted(), { type: 'art_add_fx', id: 'art_b1', fx: 'shadow' }, { type: 'art_add_fx', id: 'art_b1', fx: 'glow' });
    const fx = layer(s, 'art_b1').fx;
    expect(fx.map((f) => [f.artKind, f.name])).toEqual([
      ['shadow', 'Shadow'],
      ['glow', 'Glow'],
    ]);
    expect(new Set(fx.map((f) => f.id)).size).toBe(2);
    const wires = innerOf(art(s)).wires.map((w) => `${w.from}>${w.to}:${w.toPort}`);
    expect(wires).toEqual(expect.arrayContaining([`art_p1>${fx[0].id}:in`, `${fx[0].id}>${fx[1].id}:in`, `${fx[1].id}>art_b1:in2`]));
    s = run(s, { type: 'art_fx_move', id: 'art_b1', fxId: fx[1].id, delta: -1 });
    expect(layer(s, 'art_b1').fx.map((f) => f.artKind)).toEqual(['glow', 'shadow']);
    s = run(s, { type: 'art_fx_enable', fxId: fx[0].id, enabled: false }, { type: 'art_fx_set', fxId: fx[0].id, param: 'size', value: 30 }, { type: 'art_fx_set', fxId: fx[0].id, param: 'color', value: '#ff0000' });
    expect(inner(s, fx[0].id)).toMatchObject({ enabled: false, params: { size: 30 }, textParams: { color: '#ff0000' } });
    const before = s.undoStack.length;
    s = run(s, { type: 'art_remove_fx', id: 'art_b1', fxId: fx[0].id });
    expect(s.undoStack.length).toBe(before + 1);
    expect(inner(s, fx[0].id)).toBeUndefined();
    expect(innerOf(art(s)).wires.map((w) => `${w.from}>${w.to}:${w.toPort}`)).toContain(`art_p1>${fx[1].id}:in`);
    expect(reduce(s, { type: 'art_add_fx', id: 'art_b1', fx: 'sparkles' })).toBe(s);
  });

  it('never moves the picture warp, nor another effect before it', () => {
    let s = run(initialState(), { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/logo.png' }, name: 'Logo', box: { x: 0.1, y: 0.1, w: 0.3, h: 0.2 } });
    const id = s.artActive!;
    const warp: GraphNode = { id: `${layer(s, id).content.id}_warp`, type: 'tervix.layer_warp', artKind: 'picture_warp' };
    // The warp goes first in the layer's effects as its own action would put it.
    const l = layer(s, id);
    const g = art(s);
    const withWarp = { ...g, groupNodes: [...g.groupNodes!, warp], groupWires: g.groupWires!.map((w) => (w.from === l.content.id && w.to === id ? { ...w, from: warp.id } : w)).concat([{ from: l.content.id, to: warp.id, toPort: 'in', kind: 'image' }]) };
    s = { ...s, nodes: s.nodes.map((n) => (n === g ? withWarp : n)) };
    s = run(s, { type: 'art_add_fx', id, fx: 'shadow' });
    const fx = layer(s, id).fx;
    expect(fx.map((f) => f.artKind)).toEqual(['picture_warp', 'shadow']);
    expect(reduce(s, { type: 'art_fx_move', id, fxId: fx[1].id, delta: -1 })).toBe(s);
    expect(reduce(s, { type: 'art_fx_move', id, fxId: fx[0].id, delta: 1 })).toBe(s);
  });

  it('edits the effects of a layer group\'s member inside the group', () => {
    let s = run(painted(), { type: 'art_group_layers', ids: ['art_b1', 'art_b2'] });
    const group = layers(s)[0].content;
    const member = membersOf(group)[0];
    s = run(s, { type: 'art_add_fx', id: member.blend.id, fx: 'blur' });
    expect(membersOf(layers(s)[0].content)[0].fx.map((f) => f.artKind)).toEqual(['blur']);
  });
});

describe('duplicates and image layers', () => {
  it('duplicates a layer right above it with its mask, " copy" names and new ids', () => {
    let s = run(painted(), { type: 'art_add_mask', id: 'art_b1' });
    s = run(s, { type: 'art_duplicate_layer', id: 'art_b1' });
    expect(layers(s).map((l) => l.blend.id)).toEqual(['art_b1', 'art_b3', 'art_b2']);
    expect(layer(s, 'art_b3').blend.name).toBe('Pixel 1 copy');
    expect(s.artActive).toBe('art_b3');
    expect(inner(s, 'art_m_art_b3')).toBeDefined();
    expect(innerOf(art(s)).wires).toContainEqual({ from: 'art_m_art_b3', to: 'art_b3', toPort: 'mask', kind: 'mask' });
  });

  it('places image layers in their box, each on top, the last active', () => {
    const s = run(initialState(), { type: 'art_add_file_layers', path: '/p/layers.tif', items: [{ name: 'Page 1', layer: '' }, { name: 'Page 2', layer: '2', box: { x: 0.5, y: 0, w: 0.5, h: 1 } }] });
    const ls = layers(s);
    expect(ls.map((l) => [l.blend.name, l.content.textParams?.path, l.content.textParams?.layer])).toEqual([
      ['Page 1', '/p/layers.tif', ''],
      ['Page 2', '/p/layers.tif', '2'],
    ]);
    expect(ls[1].blend.params).toMatchObject({ warp_bx: 0.5, warp_bw: 0.5, warp_x1: 1, warp_y2: 1 });
    expect(ls[1].blend.textParams?.fit).toBe('place');
    expect(s.artActive).toBe(ls[1].blend.id);
  });

  it('lands an image layer only for the photograph, take and crop it was made for', () => {
    const s = initialState();
    const expected = { image: s.activeImage, take: s.activeTakes[s.activeImage] ?? null, crop: cropStamp(s) };
    const source = { kind: 'catalog', image: 'img42' };
    expect(layers(run(s, { type: 'art_add_image_layer', source, name: 'Other', expected }))).toHaveLength(1);
    const otherTake = { ...expected, take: 'take-2' };
    expect(run(s, { type: 'art_add_image_layer', source, name: 'Other', expected: otherTake })).toBe(s);
    const otherCrop = { ...expected, crop: [0, 0, 0.5, 0.5, 0] };
    expect(run(s, { type: 'art_add_image_layer', source, name: 'Other', expected: otherCrop })).toBe(s);
  });

  it('a new source keeps the corners\' distortion in the new box', () => {
    let s = run(initialState(), { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/a.png' }, name: 'A', box: { x: 0, y: 0, w: 0.5, h: 0.5 } });
    const id = s.artActive!;
    s = run(s, { type: 'art_set_quad', id, box: { x: 0, y: 0, w: 0.5, h: 0.5 }, corners: [[0.1, 0], [0.5, 0], [0.5, 0.5], [0, 0.5]] });
    s = run(s, { type: 'art_image_source', id, source: { kind: 'file', path: '/p/b.png' }, box: { x: 0.5, y: 0.5, w: 0.25, h: 0.25 } });
    const l = layer(s, id);
    expect(l.content.textParams?.path).toBe('/p/b.png');
    expect(l.blend.params).toMatchObject({ warp_bx: 0.5, warp_x0: 0.55, warp_y0: 0.5, warp_x2: 0.75 });
  });
});
