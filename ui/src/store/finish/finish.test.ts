// The Finish stack in the store: the first layer and its group, grouping runs of layers, mask
// surfacing and sinking around every reduction, and the compiled record of an adjustment layer.
import { describe, expect, it } from 'vitest';
import { compileGraph, graphIdFor } from '../../graph/compile';
import { matchesGolden } from '../../graph/golden.testkit';
import type { GraphNode, GraphWire } from '../../graph/model';
import { initialState } from '../initial';
import { reduce } from '../pipeline';
import type { Action, AppState } from '../state';
import { art, run, useFinishSlots } from './finish.testkit';
import { FINISH_IN, innerOf, readStack } from './stack';
import { sinkGraph, surfaceGraph } from './surface';

useFinishSlots();

const stackIds = (s: AppState) => readStack(innerOf(art(s)), FINISH_IN).map((l) => l.blend.id);
const chain = (s: AppState) => s.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`);

/** The state with a brush mask on layer `blend`, in the sunk form the store holds. */
function withMask(s: AppState, blend: string): AppState {
  const group = art(s);
  const id = `art_m_${blend}`;
  const mask: GraphNode = { id, type: 'tervix.brush_mask', name: 'Layer Mask', cat: 'masking', x: 64, y: 460, enabled: true, params: { invert: 1 }, strokes: [] };
  const inner: GraphWire = { from: id, to: blend, toPort: 'mask', kind: 'mask' };
  const boundary: GraphWire = { from: '', to: id, toPort: 'in', kind: 'image', groupPort: 'in2', source: 'src' };
  const next: GraphNode = { ...group, hasIn2: true, groupNodes: [...group.groupNodes!, mask], groupWires: [...group.groupWires!, inner], groupBoundary: [...group.groupBoundary!, boundary] };
  return { ...s, nodes: s.nodes.map((n) => (n === group ? next : n)), wires: [...s.wires, { from: 'src', to: 'art', toPort: 'in2', kind: 'image' }] };
}

describe('Finish layers', () => {
  it('makes the Finish group before the Output with art_in -> art_b1 -> art_out for the first layer', () => {
    const s = reduce(initialState(), { type: 'art_add_layer', kind: 'paint' });
    expect(chain(s)).toEqual(expect.arrayContaining(['profile>art', 'art>output']));
    const g = art(s);
    expect(g).toMatchObject({ name: 'Finish', cat: 'color', isGroup: true });
    expect(g.groupWires!.filter((w) => w.toPort === 'in').map((w) => `${w.from}>${w.to}`)).toEqual(expect.arrayContaining(['art_in>art_p1', 'art_in>art_b1', 'art_b1>art_out']));
    expect(s.artActive).toBe('art_b1');
    expect(stackIds(reduce(s, { type: 'art_add_layer', kind: 'nonsense' }))).toEqual(['art_b1', 'art_b2']);
  });

  it('groups only a contiguous run: layers 1 and 3 cannot group, 1 and 2 make "Group 3"', () => {
    const three = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'fill' });
    expect(reduce(three, { type: 'art_group_layers', ids: ['art_b1', 'art_b3'] })).toBe(three);
    const two = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' });
    const grouped = reduce(two, { type: 'art_group_layers', ids: ['art_b2', 'art_b1'] });
    expect(stackIds(grouped)).toEqual(['art_b3']);
    const content = art(grouped).groupNodes!.find((n) => n.id === 'art_g3')!;
    expect(content.name).toBe('Group 3');
    expect(readStack(innerOf(content), 'art_g3_c').map((l) => [l.blend.id, l.content.id])).toEqual([
      ['art_g3_m1', 'art_p1'],
      ['art_g3_m2', 'art_p2'],
    ]);
    expect(grouped.undoStack.at(-1)?.label).toBeDefined();
    expect(reduce(grouped, { type: 'art_group_layers', ids: ['art_b3'] })).toBe(grouped);
  });

  it('names the layers whose export ticks grouping removed', () => {
    const two = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' });
    const g = art(two);
    const tap: GraphNode = { id: 'art_x_art_b1', type: 'tervix.export_layer', name: 'Pixel 1 Export Layer', x: 624, y: 96, textParams: { source: 'finish:art_b1' } };
    const ticked = { ...two, nodes: two.nodes.map((n) => (n === g ? { ...g, groupNodes: [...g.groupNodes!, tap], groupWires: [...g.groupWires!, { from: 'art_p1', to: tap.id, toPort: 'in', kind: 'image' }] } : n)) };
    const grouped = reduce(ticked, { type: 'art_group_layers', ids: ['art_b1', 'art_b2'] });
    expect(grouped.notice?.text).toBe("Grouped 'Pixel 1': its Export tick was removed; tick the group's Export to export its composite.");
    expect(art(grouped).groupNodes!.some((n) => n.id === 'art_x_art_b1')).toBe(false);
  });
});

describe('mask surfacing and sinking', () => {
  const masked = () => withMask(reduce(initialState(), { type: 'art_add_layer', kind: 'paint' }), 'art_b1');

  it('lifts a layer mask to the top level, marked 1,000,000 to the left, and puts it back as it was', () => {
    const s = masked();
    const up = surfaceGraph(s);
    const mask = up.nodes.find((n) => n.id === 'art_m_art_b1')!;
    expect(mask.x).toBe(64 - 1_000_000);
    expect(up.wires).toContainEqual({ from: 'art_m_art_b1', to: 'art', toPort: 'mask', kind: 'mask' });
    expect(up.wires).toContainEqual({ from: 'src', to: 'art_m_art_b1', toPort: 'in', kind: 'image' });
    expect(up.nodes.find((n) => n.id === 'art')!.groupNodes!.some((n) => n.id === 'art_m_art_b1')).toBe(false);
    expect(up.nodes.find((n) => n.id === 'art')!.hasIn2).toBe(false);
    const down = sinkGraph(up);
    expect(down.nodes.find((n) => n.id === 'art_m_art_b1')).toBeUndefined();
    const back = down.nodes.find((n) => n.id === 'art')!;
    expect(back.groupNodes!.find((n) => n.id === 'art_m_art_b1')).toMatchObject({ x: 64, y: 460 });
    expect(back.groupWires).toContainEqual({ from: 'art_m_art_b1', to: 'art_b1', toPort: 'mask', kind: 'mask' });
    expect(back.hasIn2).toBe(true);
    expect(down.wires.filter((w) => w.to === 'art' && w.toPort === 'in2').map((w) => w.from)).toEqual(['src']);
  });

  it('returns the very state for a no-op action, and the same Finish group after an edit elsewhere', () => {
    const s = masked();
    expect(reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0 })).toBe(s);
    expect(reduce(s, { type: 'rename_node', id: 'nope', name: 'x' })).toBe(s);
    const edited = reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 });
    expect(art(edited)).toEqual(art(s));
    expect(edited.wires.filter((w) => w.to === 'art')).toEqual(s.wires.filter((w) => w.to === 'art'));
  });

  it('sinks a mask a tool made at the top level under the node it feeds', () => {
    const s = reduce(initialState(), { type: 'art_add_layer', kind: 'paint' });
    const g = art(s);
    const boundary: GraphWire = { from: '', to: 'art_b1', toPort: 'mask', kind: 'mask', groupPort: 'mask', source: 'art_m_art_b1' };
    const top: GraphNode = { id: 'art_m_art_b1', type: 'tervix.brush_mask', x: 500, y: 500, enabled: true, params: {} };
    const graph = { nodes: [...s.nodes.map((n) => (n === g ? { ...g, groupBoundary: [...g.groupBoundary!, boundary] } : n)), top], wires: [...s.wires, { from: 'art_m_art_b1', to: 'art', toPort: 'mask', kind: 'mask' }, { from: 'src', to: 'art_m_art_b1', toPort: 'in', kind: 'image' }] };
    const down = sinkGraph(graph);
    const inner = down.nodes.find((n) => n.id === 'art')!;
    const blend = inner.groupNodes!.find((n) => n.id === 'art_b1')!;
    const sunk = inner.groupNodes!.find((n) => n.id === 'art_m_art_b1')!;
    expect(sunk.x).toBe(blend.x);
    expect(sunk.y).toBeGreaterThanOrEqual((blend.y ?? 0) + 118);
    expect(inner.groupBoundary).toContainEqual({ from: '', to: 'art_m_art_b1', toPort: 'in', kind: 'image', groupPort: 'in2', source: 'src' });
  });
});

describe('compiling a Finish adjustment layer', () => {
  it('puts an Exposure layer between "__finish_scene_" and "__finish_display_"', () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'exposure' });
    const g = compileGraph(s.nodes, s.wires, graphIdFor('img_7'), { renderedSource: false });
    matchesGolden('finish-store-exposure-layer', g);
    const into = (id: string, port: string) => g.connections.filter((c) => c.to[0] === id && c.to[1] === port).map((c) => c.from[0]);
    expect(into('art_p1', 'in')).toEqual(['__finish_scene_art_p1']);
    expect(into('__finish_display_art_p1', 'in')).toEqual(['art_p1']);
  });
});

describe('the Finish layer list', () => {
  const two = () => run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' });
  const inner = (s: AppState) => art(s).groupWires!.map((w) => `${w.from}>${w.to}:${w.toPort}`);

  it('clips layer 2 to the picture of layer 1, and refuses to clip the bottom layer', () => {
    const s = two();
    expect(reduce(s, { type: 'art_clip_layer', id: 'art_b1', clip: true })).toBe(s);
    const clipped = reduce(s, { type: 'art_clip_layer', id: 'art_b2', clip: true });
    expect(inner(clipped)).toContain('art_p1>art_b2:clip');
    expect(inner(reduce(clipped, { type: 'art_clip_layer', id: 'art_b2', clip: false }))).not.toContain('art_p1>art_b2:clip');
  });

  it('moves a layer by swapping with its neighbour and sets name, opacity (0..100) and mode', () => {
    const s = two();
    expect(stackIds(reduce(s, { type: 'art_move_layer', id: 'art_b1', delta: 1 }))).toEqual(['art_b2', 'art_b1']);
    expect(reduce(s, { type: 'art_move_layer', id: 'art_b2', delta: 1 })).toBe(s);
    const set = reduce(s, { type: 'art_layer_set', id: 'art_b1', name: 'Sky', opacity: 140, mode: 'multiply' });
    const blend = art(set).groupNodes!.find((n) => n.id === 'art_b1')!;
    expect(blend).toMatchObject({ name: 'Sky', params: expect.objectContaining({ opacity: 100 }), textParams: expect.objectContaining({ mode: 'multiply' }) });
    expect(art(set).groupNodes!.find((n) => n.id === 'art_p1')?.name).toBe('Sky Paint');
  });

  it('adds a mask inside the group fed through its extra seat, which a no-op action leaves exactly as it is', () => {
    const s = reduce(two(), { type: 'art_add_mask', id: 'art_b2', edit: true });
    const g = art(s);
    expect(g.groupNodes!.some((n) => n.id === 'art_m_art_b2')).toBe(true);
    expect(s.nodes.some((n) => n.id === 'art_m_art_b2')).toBe(false);
    expect(g.groupWires).toContainEqual({ from: 'art_m_art_b2', to: 'art_b2', toPort: 'mask', kind: 'mask' });
    expect(s.wires).toContainEqual({ from: 'profile', to: 'art', toPort: 'in2', kind: 'image' });
    expect(s.tool).toBe('brush');
    expect(reduce(s, { type: 'art_add_mask', id: 'art_b2' })).toBe(s);
    expect(reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0 })).toBe(s);
    const removed = reduce(s, { type: 'art_remove_mask', id: 'art_b2' });
    expect(art(removed).groupNodes!.some((n) => n.id === 'art_m_art_b2')).toBe(false);
    expect(removed.wires.some((w) => w.to === 'art' && w.toPort === 'in2')).toBe(false);
    expect(removed.tool).toBe('none');
  });

  it('an Object mask starts with the object mask\'s initial values', () => {
    const s = reduce(two(), { type: 'art_add_mask', id: 'art_b2', kind: 'object' });
    const mask = art(s).groupNodes!.find((n) => n.id === 'art_m_art_b2');
    expect(mask).toMatchObject({ type: 'tervix.matte_mask', params: expect.objectContaining({ feather: 0, depth_on: 0, depth_white: 1, depth_range: 0.1 }), textParams: { layer: '', names: '[]' } });
  });

  it('removes a layer with its mask, its export ticks and the Inpaint that used its mask', () => {
    const s = run(two(), { type: 'art_add_mask', id: 'art_b1' }, { type: 'art_set_export', id: 'art_b1', on: true }, { type: 'art_set_mask_export', id: 'art_b1', on: true });
    expect(art(s).groupNodes!.map((n) => n.id)).toEqual(expect.arrayContaining(['art_x_art_b1', 'art_xm_art_b1']));
    const withInpaint = reduce(s, { type: 'add_inpaint_for', maskId: 'art_m_art_b1' });
    const removed = reduce(withInpaint, { type: 'art_remove_layer', id: 'art_b1' });
    expect(stackIds(removed)).toEqual(['art_b2']);
    const ids = [...removed.nodes.map((n) => n.id), ...art(removed).groupNodes!.map((n) => n.id)];
    for (const gone of ['art_p1', 'art_m_art_b1', 'art_x_art_b1', 'art_xm_art_b1', 'inpaint_art_m_art_b1', 'inpaint_m_art_m_art_b1']) expect(ids).not.toContain(gone);
    expect(removed.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`)).toContain('art>output');
  });

  it('gives an adjustment layer no picture export tick', () => {
    const s = reduce(initialState(), { type: 'art_add_layer', kind: 'exposure' });
    expect(reduce(s, { type: 'art_set_export', id: 'art_b1', on: true })).toBe(s);
  });
});
