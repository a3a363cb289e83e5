import { beforeAll, describe, expect, it } from 'vitest';
import { apply, compose, frameMap, geometryChain, inscribedBox, invert, MIRROR_H, MIRROR_V, readFrame, refitCropFor, rewireMasks, TURN_FOLLOW, type Frame } from './branches/geometry';
import { allNodes, findNodeDeep } from '../graph/model';
import { cropStamp } from './finish/contentActions';
import { initialState } from './initial';
import { reduce } from './pipeline';
import { installStoreSeams } from './seams';
import type { Action, AppState } from './state';

beforeAll(() => installStoreSeams());

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const cropOf = (s: AppState) => s.nodes.find((n) => n.type === 'tervix.crop_rotate')?.params ?? {};
const nodeOf = (s: AppState, id: string) => s.nodes.find((n) => n.id === id);
const frame = (patch: Partial<Frame>): Frame => ({ angle: 0, stretch: 0, x: 0, y: 0, w: 1, h: 1, flipH: false, flipV: false, turn: 0, ...patch });

/** The sample photograph, 600 x 450, cropped off-centre. */
function photo(): AppState {
  const s = initialState();
  return run(
    { ...s, sourceSizes: { [s.activeImage]: { w: 600, h: 450 } } },
    { type: 'set_params', id: 'crop', values: { crop_x: 0.1, crop_y: 0.2, crop_w: 0.5, crop_h: 0.6 } },
  );
}

const radial = (cx: number, cy: number): Action => ({
  type: 'add_node',
  node: { id: 'r1', type: 'tervix.radial_mask', name: 'Radial', params: { center_x: cx, center_y: cy, radius: 0.2, aspect: 2, rotation: 30, feather: 0.3 } },
});

describe('frame map', () => {
  it('is the identity for the whole frame and maps a crop box onto its corner', () => {
    const whole = frameMap(frame({}), 1.5);
    expect(apply(whole, 0.3, 0.7)).toEqual([0.3, 0.7]);
    const [x, y] = apply(frameMap(frame({ x: 0.1, y: 0.2, w: 0.5, h: 0.6 }), 1.5), 0, 0);
    expect([x, y].map((v) => +v.toFixed(12))).toEqual([0.1, 0.2]);
  });

  it.each([
    // turn, frame point, source point
    [1, [0, 0], [0, 1]],
    [2, [0, 0], [1, 1]],
    [3, [0, 0], [1, 0]],
    [1, [1, 0], [0, 0]],
  ])('a quarter turn of %s takes the frame point %j to the source point %j', (turn, at, want) => {
    const got = apply(frameMap(frame({ turn }), 1.5), at[0], at[1]);
    expect(got.map((v) => +v.toFixed(12))).toEqual(want);
  });

  it('inverts to the identity', () => {
    const m = frameMap(frame({ angle: 7, stretch: 0.3, x: 0.1, y: 0.05, w: 0.7, h: 0.8, flipH: true, turn: 3 }), 1.5);
    const back = compose(invert(m), m);
    expect(back.map((v) => +v.toFixed(12))).toEqual([1, 0, 0, 0, 1, 0]);
  });
});

describe('flip and turn', () => {
  it('four quarter turns give the crop back', () => {
    const start = photo();
    const turned = run(start, ...Array.from({ length: 4 }, (): Action => ({ type: 'turn_photo', quarters: 1 })));
    expect(cropOf(turned)).toEqual({ ...cropOf(start), turn: 0, aspect: 0 });
  });

  // A straightened, stretched crop, plain and already turned and flipped: after the change the
  // new frame's map, seen through the plain mirror or quarter turn, is the old frame's map.
  const crops = [
    { angle: 7, aspect: 30, crop_x: 0.1, crop_y: 0.2, crop_w: 0.5, crop_h: 0.6 },
    { angle: 20, aspect: -55, crop_x: 0.2, crop_y: 0.25, crop_w: 0.4, crop_h: 0.3, turn: 3, flip_v: 1 },
  ];
  const changes: Action[] = [{ type: 'flip_photo', axis: 'h' }, { type: 'flip_photo', axis: 'v' }, { type: 'turn_photo', quarters: 1 }, { type: 'turn_photo', quarters: 2 }, { type: 'turn_photo', quarters: 3 }];
  it.each(crops.flatMap((crop) => changes.map((change) => [JSON.stringify(crop), JSON.stringify(change), crop, change] as const)))('the crop %s after %s shows the same picture mirrored or turned', (_c, _a, crop, change) => {
    const s0 = run(initialState(), { type: 'set_params', id: 'crop', values: crop });
    const plain = change.type === 'flip_photo' ? (change.axis === 'v' ? MIRROR_V : MIRROR_H) : TURN_FOLLOW[change.quarters as number];
    const round = (m: readonly number[]) => m.map((v) => +v.toFixed(9) + 0);
    expect(round(compose(frameMap(readFrame(run(s0, change).nodes), 1.7), plain))).toEqual(round(frameMap(readFrame(s0.nodes), 1.7)));
  });

  it.each([
    // angle, crop_x after, crop_w after: on a 600-pixel-wide source the width lands on 200 whole
    // pixels; the offset lands on 340 pixels only while the frame is neither turned nor stretched.
    [0, 340 / 600, 200 / 600],
    [5, 1 - 0.1003 - 0.3337, 200 / 600],
  ])('a flip at angle %s puts the mirrored crop on whole pixels', (angle, x, w) => {
    const s0 = run({ ...initialState(), sourceSizes: { [initialState().activeImage]: { w: 600, h: 450 } } }, { type: 'set_params', id: 'crop', values: { angle, crop_x: 0.1003, crop_w: 0.3337 } });
    const p = cropOf(reduce(s0, { type: 'flip_photo', axis: 'h' }));
    expect(p.crop_x as number).toBeCloseTo(x, 12);
    expect(p.crop_w as number).toBeCloseTo(w, 12);
  });

  it('one quarter turn swaps the box into the turned frame', () => {
    const s = run(photo(), { type: 'turn_photo', quarters: 1 });
    const p = cropOf(s);
    expect([p.crop_x, p.crop_y, p.crop_w, p.crop_h, p.turn].map((v) => +(v as number).toFixed(9))).toEqual([0.2, 0.1, 0.6, 0.5, 1]);
  });

  it('a radial mask at (0.25, 0.5) sits at (0.75, 0.5) after a horizontal flip', () => {
    const s = run(initialState(), radial(0.25, 0.5), { type: 'flip_photo', axis: 'h' });
    const p = nodeOf(s, 'r1')?.params ?? {};
    expect([p.center_x, p.center_y]).toEqual([0.75, 0.5]);
    expect(p.rotation).toBeCloseTo(150, 9);
    expect(p.radius).toBeCloseTo(0.2, 12);
    expect(cropOf(s).flip_h).toBe(1);
  });

  it('a flip of a photograph turned once toggles the source\'s vertical flip', () => {
    const s = run(photo(), { type: 'turn_photo', quarters: 1 }, { type: 'flip_photo', axis: 'h' });
    expect([cropOf(s).flip_h ?? 0, cropOf(s).flip_v]).toEqual([0, 1]);
  });

  it('strokes follow a turn and keep their size in the smaller side\'s units', () => {
    const stroke = { points: [[0.2, 0.3], [0.4, 0.3]], radius: 0.05 };
    const s = run(initialState(), { type: 'add_stroke', id: 'exposure', stroke });
    const sized = { ...s, sourceSizes: { [s.activeImage]: { w: 600, h: 400 } } };
    const turned = run(sized, { type: 'turn_photo', quarters: 1 });
    const moved = nodeOf(turned, 'exposure')?.strokes?.[0] as { points: number[][]; radius: number };
    expect(moved.points.map((p) => p.map((v) => +v.toFixed(12)))).toEqual([[0.7, 0.2], [0.7, 0.4]]);
    expect(moved.radius).toBeCloseTo(0.05, 12);
  });

  it('is refused, leaving the state, without a photograph or with the crop switched off', () => {
    const none = { ...initialState(), activeImage: '' };
    expect(reduce(none, { type: 'flip_photo', axis: 'h' })).toBe(none);
    const off = run(photo(), { type: 'set_enabled', id: 'crop', enabled: false });
    expect(nodeOf(off, 'crop')?.enabled).toBe(false);
    expect(reduce(off, { type: 'turn_photo', quarters: 1 })).toBe(off);
  });

  it('makes one undo step', () => {
    const start = photo();
    const s = run(start, { type: 'flip_photo', axis: 'v' });
    expect(s.undoStack.length).toBe(start.undoStack.length + 1);
    expect(cropOf(run(s, { type: 'undo' }))).toEqual(cropOf(start));
  });
});

describe('frame follow', () => {
  it('returns the very state for a change that leaves the frame', () => {
    const s = run(initialState(), radial(0.3, 0.3));
    const next = reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0.5 });
    expect(nodeOf(next, 'r1')).toBe(nodeOf(s, 'r1'));
  });

  it('moves a radial mask with a new crop so it stays on the same spot of the source', () => {
    const s = run({ ...initialState(), sourceSizes: { [initialState().activeImage]: { w: 600, h: 400 } } }, radial(0.5, 0.5), { type: 'set_params', id: 'crop', values: { crop_x: 0.5, crop_y: 0, crop_w: 0.5, crop_h: 1 } });
    const p = nodeOf(s, 'r1')?.params ?? {};
    expect(p.center_x).toBeCloseTo(0, 12);
    expect(p.center_y).toBeCloseTo(0.5, 12);
  });

  it('a radial mask with a shape keeps its size on the frame\'s smaller side; a plain one scales with the frame', () => {
    const s0 = { ...initialState(), sourceSizes: { [initialState().activeImage]: { w: 600, h: 400 } } };
    const add = (id: string, shape: string): Action => ({ type: 'add_node', node: { id, type: 'tervix.radial_mask', name: 'Radial', params: { center_x: 0.5, center_y: 0.5, radius: 0.2, aspect: 1, rotation: 0 }, textParams: { shape } } });
    // The left half of a 3:2 source: 300 x 400 pixels, its smaller side 300 where it was 400.
    const s = run(s0, add('plain', ''), add('box', 'rectangle'), { type: 'set_params', id: 'crop', values: { crop_x: 0, crop_y: 0, crop_w: 0.5, crop_h: 1 } });
    const plain = nodeOf(s, 'plain')!.params!;
    const box = nodeOf(s, 'box')!.params!;
    expect([plain.center_x, box.center_x]).toEqual([1, 1]);
    // Fractions: x doubles, y stays, so the plain ellipse is refitted to a tall one of area kept.
    expect(plain.radius).toBeCloseTo(0.2 * Math.SQRT2, 9);
    expect(plain.aspect).toBeCloseTo(2, 9);
    // The shape stays 80 pixels across its axes: 80 / 300 of the new smaller side, and round.
    expect(box.radius).toBeCloseTo(80 / 300, 9);
    expect(box.aspect).toBeCloseTo(1, 9);
  });

  it.each([
    ['a horizontal flip', { type: 'flip_photo', axis: 'h' }, 0.7],
    ['a crop to the left half', { type: 'set_params', id: 'crop', values: { crop_x: 0, crop_y: 0, crop_w: 0.5, crop_h: 1 } }, 0.6],
  ] as Array<[string, Action, number]>)('a baked warp layer unbaked after %s has its shape where the frame took it', (_name, change, cx) => {
    const shapesOf = (st: AppState) => JSON.parse(findNodeDeep(st.nodes, 'art_p1')!.textParams!.shapes);
    let s = run({ ...initialState(), sourceSizes: { [initialState().activeImage]: { w: 600, h: 400 } } }, { type: 'art_add_layer', kind: 'warp' }, { type: 'shape_warp_add', target: 'art_p1' });
    s = reduce(s, { type: 'shape_warp_set', target: 'art_p1', id: shapesOf(s)[0].id, patch: { cx: 0.3, dx: 0.05 } });
    const expected = { image: s.activeImage, take: s.activeTakes[s.activeImage] ?? null, crop: cropStamp(s) };
    const baked = run(s, { type: 'art_bake_warp', id: 'art_b1', path: '/cache/bake.png', box: { x: 0, y: 0, w: 1, h: 1 }, aspect: 1.5, expected });
    expect(findNodeDeep(baked.nodes, 'art_p1')!.type).toBe('tervix.file');
    const back = run(baked, change, { type: 'art_unbake_warp', id: 'art_b1' });
    expect(shapesOf(back)[0].cx).toBeCloseTo(cx, 6);
  });

  it('moves selection regions and a point light with a horizontal flip; a marquee turns into a path under a straighten', () => {
    const marquee = { kind: 'marquee', op: 'add', x0: 0.1, y0: 0.2, x1: 0.3, y1: 0.4 };
    const pathRegion = { kind: 'path', op: 'add', points: [[0.1, 0.1], [0.2, 0.5], [0.3, 0.1]] };
    const lights = JSON.stringify([{ kind: 'point', px: 0.2, py: 0.3, range: 40 }, { kind: 'directional', azimuth: 30, elevation: 45 }]);
    const s = run(
      initialState(),
      { type: 'arm_document_selection' },
      { type: 'set_regions', id: 'sel_doc', regions: [marquee, pathRegion] },
      { type: 'set_category', title: 'Depth Lighting', on: true },
      { type: 'set_text_param', id: 'keylight', param: 'lights', value: lights },
    );
    const flipped = reduce(s, { type: 'flip_photo', axis: 'h' });
    const regions = nodeOf(flipped, 'sel_doc')?.regions as Array<Record<string, unknown>>;
    expect(regions[0]).toMatchObject({ kind: 'marquee', y0: 0.2, y1: 0.4 });
    expect([regions[0].x0, regions[0].x1].map((v) => +(v as number).toFixed(9))).toEqual([0.7, 0.9]);
    expect((regions[1].points as number[][]).map((p) => +p[0].toFixed(9))).toEqual([0.9, 0.8, 0.7]);
    const moved = JSON.parse(nodeOf(flipped, 'keylight')!.textParams!.lights);
    expect([+moved[0].px.toFixed(9), moved[0].py, moved[0].range]).toEqual([0.8, 0.3, 40]);
    expect(moved[1].azimuth).toBeCloseTo(150, 9);
    const turned = reduce(s, { type: 'set_params', id: 'crop', values: { angle: 10, crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1 } });
    expect((nodeOf(turned, 'sel_doc')?.regions as Array<Record<string, unknown>>)[0]).toMatchObject({ kind: 'path', via: 'rectangle' });
  });

  it('mirrors and turns the angles of gradients, effects and the flare with the photograph', () => {
    const s = run(
      initialState(),
      { type: 'art_add_layer', kind: 'gradient' },
      { type: 'art_content_set', id: 'art_b1', param: 'angle', value: 30 },
      { type: 'set_category', title: 'Lens Flare', on: true },
      { type: 'set_params', id: 'flare', values: { rotation: 10, streak_angle: 30, streak_offset: 0.2, streak_shift: 0.1 } },
    );
    const gradient = (st: AppState) => findNodeDeep(st.nodes, 'art_p1')?.params?.angle;
    const flipped = reduce(s, { type: 'flip_photo', axis: 'h' });
    expect(gradient(flipped)).toBe(150);
    expect(nodeOf(flipped, 'flare')?.params).toMatchObject({ rotation: 170, streak_angle: -30, streak_offset: -0.2, streak_shift: 0.1 });
    const turned = reduce(s, { type: 'turn_photo', quarters: 1 });
    expect(gradient(turned)).toBe(120);
    expect(nodeOf(turned, 'flare')?.params).toMatchObject({ rotation: 100, streak_angle: -60, streak_offset: -0.2, streak_shift: -0.1 });
    expect(gradient(reduce(s, { type: 'turn_photo', quarters: 3 }))).toBe(-60);
  });

  it('a copied layer anchored to the scene keeps its size on the source when the crop changes', () => {
    const s0 = initialState();
    const s = run({ ...s0, sourceSizes: { [s0.activeImage]: { w: 600, h: 400 } } }, { type: 'art_add_layer', kind: 'paint' });
    const expected = { image: s.activeImage, take: s.activeTakes[s.activeImage] ?? null, crop: cropStamp(s) };
    const copied = reduce(s, { type: 'art_layer_via_copy', path: '/cache/copy.png', box: { x: 0.6, y: 0.4, w: 0.2, h: 0.2 }, aspect: 1.5, name: 'Copy', expected });
    const cropped = reduce(copied, { type: 'set_params', id: 'crop', values: { crop_x: 0.5, crop_y: 0, crop_w: 0.5, crop_h: 1 } });
    const blend = allNodes(cropped.nodes).find((n) => n.textParams?.anchor === 'scene')!;
    const p = blend.params!;
    expect([p.warp_bx, p.warp_by, p.warp_bw, p.warp_bh].map((v) => +v.toFixed(9))).toEqual([0.2, 0.4, 0.4, 0.2]);
    expect([+p.warp_x0.toFixed(9), +p.warp_y0.toFixed(9)]).toEqual([0.2, 0.4]);
    expect(p.warp_aspect).toBeUndefined();
  });

  it('a Brush Mask\'s base selection follows a flip and a crop: its regions and strokes move, its lengths scale', () => {
    const s0 = initialState();
    const base = {
      feather: 0.3,
      grow: 0,
      matte_id: '',
      regions: JSON.stringify([{ kind: 'path', op: 'add', points: [[0.1, 0.2], [0.3, 0.2], [0.2, 0.6]] }]),
      strokes: JSON.stringify([{ points: [[0.6, 0.5]], radius: 0.03 }]),
    };
    const brush: Action = { type: 'add_node', node: { id: 'bm', type: 'tervix.brush_mask', name: 'Brush Mask', textParams: { matte_id: '', base_selection: JSON.stringify(base) } } };
    const s = run({ ...s0, sourceSizes: { [s0.activeImage]: { w: 600, h: 400 } } }, brush);
    const baseOf = (st: AppState) => JSON.parse(nodeOf(st, 'bm')!.textParams!.base_selection);
    const flipped = baseOf(reduce(s, { type: 'flip_photo', axis: 'h' }));
    expect(JSON.parse(flipped.regions)[0].points.map((p: number[]) => +p[0].toFixed(9))).toEqual([0.9, 0.7, 0.8]);
    expect(+JSON.parse(flipped.strokes)[0].points[0][0].toFixed(9)).toBe(0.4);
    expect([flipped.feather, flipped.grow, flipped.matte_id]).toEqual([0.3, 0, '']);
    // The right half of a 3:2 source: x doubles about the new left edge, lengths grow by 4/3.
    const cropped = baseOf(reduce(s, { type: 'set_params', id: 'crop', values: { crop_x: 0.5, crop_y: 0, crop_w: 0.5, crop_h: 1 } }));
    expect(+JSON.parse(cropped.strokes)[0].points[0][0].toFixed(9)).toBe(0.2);
    expect(JSON.parse(cropped.strokes)[0].radius).toBeCloseTo(0.04, 12);
    expect(cropped.feather).toBeCloseTo(0.4, 12);
    expect(cropped.grow).toBe(0);
    // Without regions or strokes the lengths stay; a record that is no JSON object is left alone.
    const bare = run(s, { type: 'set_text_param', id: 'bm', param: 'base_selection', value: JSON.stringify({ feather: 0.3, regions: '[]' }) }, { type: 'flip_photo', axis: 'h' });
    expect(baseOf(bare)).toEqual({ feather: 0.3, regions: '[]' });
    const broken = run(s, { type: 'set_text_param', id: 'bm', param: 'base_selection', value: '{not json' }, { type: 'flip_photo', axis: 'h' });
    expect(nodeOf(broken, 'bm')!.textParams!.base_selection).toBe('{not json');
  });

  it('a layer with a box that is not placed carries its box and corners with a crop and a flip', () => {
    const s0 = initialState();
    const corners = { warp_x0: 0.2, warp_y0: 0.1, warp_x1: 0.5, warp_y1: 0.15, warp_x2: 0.45, warp_y2: 0.6, warp_x3: 0.25, warp_y3: 0.5 };
    const blend: Action = { type: 'add_node', node: { id: 'b1', type: 'tervix.blend', name: 'Blend', params: { warp_bx: 0.2, warp_by: 0.1, warp_bw: 0.3, warp_bh: 0.5, ...corners }, textParams: { fit: 'stretch' } } };
    const s = run({ ...s0, sourceSizes: { [s0.activeImage]: { w: 600, h: 400 } } }, blend);
    const placementOf = (st: AppState) => {
      const p = nodeOf(st, 'b1')!.params!;
      return ['warp_bx', 'warp_by', 'warp_bw', 'warp_bh', 'warp_x0', 'warp_y0', 'warp_x1', 'warp_y1', 'warp_x2', 'warp_y2', 'warp_x3', 'warp_y3'].map((k) => +p[k].toFixed(9));
    };
    // The left half of the source: x doubles, y stays.
    expect(placementOf(reduce(s, { type: 'set_params', id: 'crop', values: { crop_x: 0, crop_y: 0, crop_w: 0.5, crop_h: 1 } }))).toEqual([0.4, 0.1, 0.6, 0.5, 0.4, 0.1, 1, 0.15, 0.9, 0.6, 0.5, 0.5]);
    // A horizontal flip mirrors the box and every corner.
    expect(placementOf(reduce(s, { type: 'flip_photo', axis: 'h' }))).toEqual([0.5, 0.1, 0.3, 0.5, 0.8, 0.1, 0.5, 0.15, 0.55, 0.6, 0.75, 0.5]);
    // A blend without a box is no placement and stays as it was.
    const plain = run(s0, { type: 'add_node', node: { id: 'b2', type: 'tervix.blend', name: 'Blend', textParams: { fit: 'stretch' } } });
    expect(nodeOf(reduce(plain, { type: 'flip_photo', axis: 'h' }), 'b2')).toBe(nodeOf(plain, 'b2'));
  });

  it('keeps a mask this very action placed', () => {
    const s = run(initialState(), radial(0.5, 0.5));
    const n = nodeOf(s, 'r1')!;
    expect(nodeOf(run(s, { type: 'set_params', id: 'r1', values: { center_x: 0.2 } }), 'r1')?.params?.center_x).toBe(0.2);
    expect(n.params?.center_x).toBe(0.5);
  });

  it('moves a linear mask\'s ramp across a horizontal flip', () => {
    const s = run(initialState(), { type: 'add_node', node: { id: 'l1', type: 'tervix.linear_mask', name: 'Linear', params: { angle: 0, position: 0.3, span: 0.2 } } }, { type: 'flip_photo', axis: 'h' });
    const p = nodeOf(s, 'l1')?.params ?? {};
    expect(p.angle).toBe(180);
    expect(p.position).toBeCloseTo(0.3, 12);
    expect(p.span).toBeCloseTo(0.2, 12);
  });

  // How long a step takes beside them is bench/ui/store_bench.mjs's figure.
  it('an Exposure drag beside 500 brush strokes shares the strokes, step after step', () => {
    const strokes = Array.from({ length: 500 }, (_, i) => ({ points: Array.from({ length: 20 }, (_, j) => [i / 500, j / 20]), radius: 0.02 }));
    let s = run(initialState(), { type: 'begin_gesture', key: 'exposure.exposure' });
    s = { ...s, nodes: s.nodes.map((n) => (n.id === 'exposure' ? { ...n, strokes } : n)) };
    for (let i = 0; i < 100; i += 1) s = reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: i / 1000 });
    expect(nodeOf(s, 'exposure')?.strokes).toBe(strokes);
    expect(nodeOf(s, 'exposure')?.params?.exposure).toBe(0.099);
  });
});

describe('crop stay inside', () => {
  it('the inscribed box of a level frame is the frame', () => {
    const box = inscribedBox(1.5, 0, 1, 0.5, 0.5)!;
    expect([box.x, box.y, box.w, box.h].map((v) => +v.toFixed(12))).toEqual([0, 0, 1, 1]);
  });

  it.each([5, -12, 30, 44])('a straighten of %s degrees leaves no corner outside the turned source', (angle) => {
    const s = run(photo(), { type: 'set_params', id: 'crop', values: { crop_x: 0, crop_y: 0, crop_w: 1, crop_h: 1 } }, { type: 'set_param', id: 'crop', param: 'angle', value: angle });
    const p = cropOf(s) as Record<string, number>;
    expect(p.crop_w).toBeLessThan(1);
    const map = frameMap(readFrame(s.nodes), 600 / 450);
    for (const [u, v] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
      const [x, y] = apply(map, u, v);
      expect(x).toBeGreaterThanOrEqual(-1e-9);
      expect(x).toBeLessThanOrEqual(1 + 1e-9);
      expect(y).toBeGreaterThanOrEqual(-1e-9);
      expect(y).toBeLessThanOrEqual(1 + 1e-9);
    }
    // The box keeps its ratio.
    expect((p.crop_w * 600) / (p.crop_h * 450)).toBeCloseTo(600 / 450, 9);
  });

  it('with stay inside off the box stays', () => {
    const start = run(photo(), { type: 'set_prefs', prefs: { cropStayInside: false } });
    const s = run(start, { type: 'set_param', id: 'crop', param: 'angle', value: 10 });
    expect(cropOf(s).crop_w).toBe(0.5);
  });

  it('a small box well inside is not grown', () => {
    const node = { id: 'crop', type: 'tervix.crop_rotate', params: { angle: 0, crop_x: 0.4, crop_y: 0.4, crop_w: 0.2, crop_h: 0.2 } };
    expect(refitCropFor(node, 3, 1.5)).toEqual({});
  });
});

describe('small settings', () => {
  it.each([
    ['#AABBCC', '#aabbcc'],
    ['red', null],
    ['#abc', null],
  ])('line colour %s is stored as %s', (color, want) => {
    expect(reduce(initialState(), { type: 'set_line_color', color }).lineColor.color).toBe(want);
  });

  it('a line width is rounded into 1..8, and 0 removes it', () => {
    const s = run(initialState(), { type: 'set_photo_line_width', width: 12.4 });
    expect(s.photoLineWidth[s.activeImage]).toBe(8);
    expect(run(s, { type: 'set_photo_line_width', width: 0 }).photoLineWidth).toEqual({});
  });

  it('a source size is kept per photograph; the same size again changes nothing', () => {
    const s = run(initialState(), { type: 'set_source_size', id: 'a', w: 600, h: 450 });
    expect(s.sourceSizes.a).toEqual({ w: 600, h: 450 });
    expect(reduce(s, { type: 'set_source_size', id: 'a', w: 600, h: 450 })).toBe(s);
    expect(reduce(s, { type: 'set_source_size', id: 'a', w: 0, h: 450 })).toBe(s);
  });
});

describe('warps follow the frame', () => {
  it('a bent grid gets a lattice that keeps it on the picture; a flip back takes it away', () => {
    const m = { cols: 4, rows: 3, us: [0, 0.25, 0.5, 0.75, 1], vs: [0, 1 / 3, 2 / 3, 1], d: Array.from({ length: 20 }, (_, k): [number, number] => (k === 7 ? [0.05, 0] : [0, 0])), lattice: null };
    const s = run(photo(), { type: 'grid_warp_mesh', mesh: m }, { type: 'flip_photo', axis: 'h' });
    const grid = s.nodes.find((n) => n.type === 'tervix.grid_warp')!;
    expect(JSON.parse(grid.textParams!.lattice)).toEqual([-1, 0, 1, 0, 1, 0]);
    const back = run(s, { type: 'flip_photo', axis: 'h' });
    expect(back.nodes.find((n) => n.type === 'tervix.grid_warp')!.textParams!.lattice).toBe('');
  });

  it('a shape follows a horizontal flip: mirrored centre, move and turn', () => {
    const s0 = run(photo(), { type: 'shape_warp_add' }, { type: 'shape_warp_set', id: 'shape_1', patch: { cx: 0.25, dx: 0.1, angle: 20 } });
    const s = reduce(s0, { type: 'flip_photo', axis: 'h' });
    const shape = JSON.parse(s.nodes.find((n) => n.type === 'tervix.shape_warp')!.textParams!.shapes)[0];
    expect([shape.cx, shape.dx, shape.angle]).toEqual([0.75, -0.1, -20]);
    expect(shape.radius).toBeCloseTo(0.25, 6);
  });
});

describe('Finish warp layers follow the frame', () => {
  const warpShape = (s: AppState, id: string) => JSON.parse(findNodeDeep(s.nodes, id)!.textParams!.shapes)[0];

  it('a frame-space Warp layer\'s shape moves with a flip; a picture warp of a placed layer stays with its picture', () => {
    let s = run(photo(), { type: 'art_add_layer', kind: 'warp' }, { type: 'shape_warp_add', target: 'art_p1' }, { type: 'shape_warp_set', id: 'shape_1', target: 'art_p1', patch: { cx: 0.25, dx: 0.1 } });
    s = run(s, { type: 'art_add_image_layer', source: { kind: 'file', path: '/p/a.png' }, name: 'A', box: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 } });
    const placed = s.artActive!;
    s = run(s, { type: 'art_layer_warp', id: placed, on: true });
    const pictureWarp = allNodes(s.nodes).find((n) => n.type === 'tervix.layer_warp' && n.textParams?.space === 'picture')!;
    s = run(s, { type: 'shape_warp_add', target: pictureWarp.id }, { type: 'shape_warp_set', id: 'shape_1', target: pictureWarp.id, patch: { cx: 0.25, dx: 0.1 } });
    const flipped = reduce(s, { type: 'flip_photo', axis: 'h' });
    expect([warpShape(flipped, 'art_p1').cx, warpShape(flipped, 'art_p1').dx]).toEqual([0.75, -0.1]);
    expect(warpShape(flipped, pictureWarp.id)).toMatchObject({ cx: 0.25, dx: 0.1 });
  });
});

describe('mask sources after geometry', () => {
  const feed = (s: AppState, mask: string) => s.wires.find((w) => w.to === mask && (w.toPort ?? 'in') === 'in')?.from;

  it('a layer mask drawn from the source is fed from the crop once a crop is inserted', () => {
    const s = run(initialState(), { type: 'add_layer', maskType: 'radial' });
    expect(feed(s, 'layer_1_mask')).toBe('src');
    const cropped = reduce(s, { type: 'set_param', id: 'crop', param: 'angle', value: 2 });
    expect(feed(cropped, 'layer_1_mask')).toBe('crop');
  });

  it('a mask whose user sees the picture before the geometry keeps its source', () => {
    const s0 = run(initialState(), { type: 'set_param', id: 'crop', param: 'angle', value: 2 });
    // A mask feeding a node upstream of the crop (the source's own neighbour).
    const doc = {
      nodes: [...s0.nodes, { id: 'm1', type: 'tervix.radial_mask', name: 'M', hasIn: true }, { id: 'pre', type: 'tervix.exposure', name: 'Pre', hasIn: true }],
      wires: [...s0.wires, { from: 'src', to: 'm1', toPort: 'in', kind: 'image' }, { from: 'm1', to: 'pre', toPort: 'mask', kind: 'mask' }],
    };
    expect(rewireMasks(doc)).toBe(doc);
    expect(geometryChain(doc)).toEqual(['crop']);
  });
});
