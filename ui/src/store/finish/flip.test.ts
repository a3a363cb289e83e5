// Mirroring Finish layers in the real store: placed corners and painted strokes across the frame,
// a linear gradient's angle, the mask with its layer, and each refusal with the reason the menu
// shows.
import { describe, expect, it } from 'vitest';
import { initialState } from '../initial';
import { reduce } from '../pipeline';
import type { AppState } from '../state';
import { findLayer, innerOf, maskOf } from './stack';
import { flipRefusal, mirroredAngle } from './flipActions';
import { cropStamp } from './contentActions';
import { art, layers, run, useFinishSlots } from './finish.testkit';

useFinishSlots();

const layer = (s: AppState, id: string) => findLayer(layers(s), id)!.layer;

describe('mirroring a layer', () => {
  it.each([
    [30, 'h', 150],
    [30, 'v', -30],
    [0, 'h', 180],
    [180, 'v', 180],
    [-180, 'h', 0],
    [135, 'h', 45],
  ] as const)('a linear gradient at %d mirrored %s turns to %d', (angle, axis, want) => {
    expect(mirroredAngle(angle, axis)).toBe(want);
  });

  it('mirrors a placed picture\'s corners and box across the frame', () => {
    let s = run(initialState(), { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/a.png' }, name: 'A', box: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 } });
    const id = s.artActive!;
    s = run(s, { type: 'art_flip_layer', id, axis: 'h' });
    const p = layer(s, id).blend.params!;
    expect(p.warp_bx).toBeCloseTo(0.6, 9);
    expect([p.warp_x0, p.warp_y0, p.warp_x1]).toEqual([0.9, 0.2, expect.closeTo(0.6, 9)]);
  });

  it('mirrors painted strokes and the layer\'s mask with them', () => {
    let s = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_stroke', id: 'art_b1', stroke: { points: [[0.1, 0.3], [0.2, 0.35]], radius: 0.02 } }, { type: 'art_add_mask', id: 'art_b1' });
    const maskId = maskOf(s, 'art_b1')!;
    const g = art(s);
    const withRegions = { ...g, groupNodes: g.groupNodes!.map((n) => (n.id === maskId ? { ...n, regions: [{ kind: 'marquee', op: 'add', x0: 0.1, y0: 0.1, x1: 0.3, y1: 0.2 }, { kind: 'bezier', op: 'add', points: [[0.2, 0.5, 0.05, 0.01]] }] } : n)) };
    s = { ...s, nodes: s.nodes.map((n) => (n === g ? withRegions : n)) };
    const before = s.undoStack.length;
    s = run(s, { type: 'art_flip_layer', id: 'art_b1', axis: 'v' });
    expect(s.undoStack.length).toBe(before + 1);
    expect((layer(s, 'art_b1').content.strokes as Array<{ points: number[][] }>)[0].points).toEqual([
      [0.1, 0.7],
      [0.2, 0.65],
    ]);
    const mask = innerOf(art(s)).nodes.find((n) => n.id === maskId)!;
    const [marquee, bezier] = mask.regions as Array<Record<string, unknown>>;
    expect([marquee.y0, marquee.y1]).toEqual([0.8, 0.9]);
    expect(bezier.points).toEqual([[0.2, 0.5, 0.05, -0.01]]);
  });

  it('refuses with the reason the menu shows', () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'exposure' }, { type: 'art_add_layer', kind: 'fix' }, { type: 'art_add_layer', kind: 'gradient' });
    const cases: Array<[string | null, string]> = [
      [null, 'pick a Finish layer to mirror it'],
      ['art_b1', 'paint on this layer first; an empty layer has nothing to mirror'],
      ['art_b2', 'this layer has no shape of its own to mirror (it changes the picture under it, and a mask that reads the picture stays on it); paint or draw it a mask and the mask flips'],
      ['art_b3', "a Fill brush layer's patch is made for the place it fills; paint the Fill brush where you want a new one"],
    ];
    for (const [id, reason] of cases) {
      expect(flipRefusal(id === null ? undefined : layer(s, id), 'h', false)).toBe(reason);
      if (id !== null) expect(reduce(s, { type: 'art_flip_layer', id, axis: 'h' })).toBe(s);
    }
    // A horizontal gradient (angle 0) mirrored up and down looks the same; across it turns.
    expect(flipRefusal(layer(s, 'art_b4'), 'v', false)).toBe('this gradient looks the same mirrored this way');
    expect(layer(run(s, { type: 'art_flip_layer', id: 'art_b4', axis: 'h' }), 'art_b4').content.params?.angle).toBe(180);
    // With a mask, an adjustment layer mirrors its mask.
    expect(flipRefusal(layer(s, 'art_b2'), 'h', true)).toBeNull();
  });
});

describe('mirroring a warp layer', () => {
  const bent = () => {
    let s = run(initialState(), { type: 'art_add_layer', kind: 'warp' });
    s = run(s, { type: 'shape_warp_add', target: 'art_p1' });
    const id = JSON.parse(layer(s, 'art_b1').content.textParams!.shapes)[0].id as string;
    s = run(s, { type: 'shape_warp_set', id, target: 'art_p1', patch: { cx: 0.3, cy: 0.4, rotation: 20, dx: 0.1, dy: 0.05, angle: 15 } });
    const mesh = { cols: 2, rows: 1, us: [0, 0.5, 1], vs: [0, 1], d: [[0, 0], [0.02, 0], [0, 0], [0, 0], [0, 0.01], [0, 0]], lattice: null };
    return run(s, { type: 'grid_warp_mesh', mesh, target: 'art_p1' });
  };
  const shapeOf = (s: AppState) => JSON.parse(layer(s, 'art_b1').content.textParams!.shapes)[0];

  it('mirrors its shapes across the frame: the centre, the turn, the move and the twist', () => {
    const s = run(bent(), { type: 'art_flip_layer', id: 'art_b1', axis: 'h' });
    const sh = shapeOf(s);
    expect(sh.cx).toBeCloseTo(0.7, 6);
    expect(sh.cy).toBeCloseTo(0.4, 6);
    expect(sh.rotation).toBeCloseTo(160, 6);
    expect([sh.dx, sh.dy, sh.angle]).toEqual([-0.1, 0.05, -15]);
    const v = shapeOf(run(bent(), { type: 'art_flip_layer', id: 'art_b1', axis: 'v' }));
    expect([v.cx, v.cy, v.dy, v.angle]).toEqual([0.3, expect.closeTo(0.6, 6), -0.05, -15]);
  });

  it('keeps its mesh on the features through a lattice, and a second mirror takes it off again', () => {
    const once = run(bent(), { type: 'art_flip_layer', id: 'art_b1', axis: 'h' });
    expect(JSON.parse(layer(once, 'art_b1').content.textParams!.lattice)).toEqual([-1, 0, 1, 0, 1, 0]);
    const twice = run(once, { type: 'art_flip_layer', id: 'art_b1', axis: 'h' });
    expect(layer(twice, 'art_b1').content.textParams!.lattice).toBe('');
    expect(shapeOf(twice)).toMatchObject({ cx: 0.3, dx: 0.1, angle: 15 });
  });

  it('mirrors the live warp a baked picture keeps, so unbaking gives the mirrored warp', () => {
    const s = bent();
    const expected = { image: s.activeImage, take: s.activeTakes[s.activeImage] ?? null, crop: cropStamp(s) };
    const baked = run(s, { type: 'art_bake_warp', id: 'art_b1', path: '/cache/bake.png', box: { x: 0.1, y: 0.2, w: 0.5, h: 0.4 }, aspect: 1.5, expected });
    const flipped = run(baked, { type: 'art_flip_layer', id: 'art_b1', axis: 'h' });
    expect(layer(flipped, 'art_b1').blend.params).toMatchObject({ warp_bx: expect.closeTo(0.4, 9), warp_x0: expect.closeTo(0.9, 9) });
    const back = run(flipped, { type: 'art_unbake_warp', id: 'art_b1' });
    expect(shapeOf(back).cx).toBeCloseTo(0.7, 6);
    expect(JSON.parse(layer(back, 'art_b1').content.textParams!.lattice)).toEqual([-1, 0, 1, 0, 1, 0]);
  });
});
