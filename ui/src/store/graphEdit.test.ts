import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../graph/model';
import { ungroupRefusal } from './branches/graphEdit';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { Action, AppState } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const node = (s: AppState, id: string) => s.nodes.find((n) => n.id === id);
const labels = (s: AppState) => s.undoStack.map((e) => e.label);
const chainOf = (s: AppState) => s.wires.filter((w) => w.kind !== 'mask').map((w) => `${w.from}>${w.to}`);

describe('parameters', () => {
  it('stores -5 on a 0..100 parameter as 0 and 250 as 250', () => {
    const s = run(initialState(), { type: 'add_node', node: { id: 'bwx', type: 'tervix.black_white' } });
    expect(node(reduce(s, { type: 'set_param', id: 'bwx', param: 'amount', value: -5 }), 'bwx')?.params?.amount).toBe(0);
    expect(node(reduce(s, { type: 'set_param', id: 'bwx', param: 'amount', value: 250 }), 'bwx')?.params?.amount).toBe(250);
  });

  it('creates a missing Sharpen with its own step, and writing its default changes nothing', () => {
    const s = initialState();
    const t = reduce(s, { type: 'set_param', id: 'sharpen', param: 'amount', value: 40 });
    expect(labels(t)).toEqual(['Add Sharpen', 'Sharpen: amount']);
    expect(chainOf(t)).toContain('exposure>sharpen');
    expect(chainOf(t)).toContain('sharpen>profile');
    expect(reduce(s, { type: 'set_param', id: 'sharpen', param: 'amount', value: 0 })).toBe(s);
    const undone = run(t, { type: 'undo' }, { type: 'undo' });
    expect(undone.nodes.map((n) => n.id)).toEqual(s.nodes.map((n) => n.id));
  });

  it('switches an off node on when a written value differs from its initial one', () => {
    const s = run(initialState(), { type: 'set_enabled', id: 'exposure', enabled: false });
    expect(node(reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 0 }), 'exposure')?.enabled).toBe(false);
    expect(node(reduce(s, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 }), 'exposure')?.enabled).toBe(true);
  });

  it('keeps nodes of a hidden adjustment layer off', () => {
    const s = run(
      initialState(),
      { type: 'add_node', node: { id: 'layer_1_adj', type: 'tervix.exposure', enabled: false, layerOff: ['layer_1_adj'] } },
      { type: 'set_param', id: 'layer_1_adj', param: 'exposure', value: 1 },
    );
    expect(node(s, 'layer_1_adj')).toMatchObject({ enabled: false, params: { exposure: 1 } });
  });

  it('snaps a Depth Map at 800 to 1008 when its model becomes the large one', () => {
    const s = run(initialState(), { type: 'add_node', node: { id: 'dm', type: 'tervix.depth_map', params: { size: 800 } } });
    expect(node(reduce(s, { type: 'set_text_param', id: 'dm', param: 'model', value: 'da3_mono_large' }), 'dm')?.params?.size).toBe(1008);
  });

  it('shares the lights between Depth Lighting and Lens Flare of the same layer', () => {
    const s = run(
      initialState(),
      { type: 'add_node', node: { id: 'layer_2_keylight', type: 'tervix.key_light' } },
      { type: 'add_node', node: { id: 'layer_2_flare', type: 'tervix.flare' } },
      { type: 'set_text_param', id: 'layer_2_flare', param: 'lights', value: '[{"kind":"point"}]' },
    );
    expect(node(s, 'layer_2_keylight')?.textParams?.lights).toBe('[{"kind":"point"}]');
  });

  it('inserts a missing Curves for a curve and switches it on unless the curve is the identity', () => {
    const s = reduce(initialState(), { type: 'set_curve', id: 'curves', channel: 'r', curve: [[0, 0], [0.5, 0.6], [1, 1]] });
    expect(node(s, 'curves')).toMatchObject({ enabled: true, curves: { r: [[0, 0], [0.5, 0.6], [1, 1]] } });
    expect(chainOf(s)).toContain('curves>output');
    const off = run(s, { type: 'set_enabled', id: 'curves', enabled: false }, { type: 'set_curve', id: 'curves', channel: 'g', curve: [[0, 0.0005], [1, 1]] });
    expect(node(off, 'curves')?.enabled).toBe(false);
  });

  it('looks a parameter target up in the Finish stack when it is not a top-level node', () => {
    const art: GraphNode = { id: 'art', type: 'tervix.group', isGroup: true, groupNodes: [{ id: 'art_b1', type: 'tervix.blend', params: { opacity: 100 } }], groupWires: [] };
    const s = run(initialState(), { type: 'add_node', node: art }, { type: 'set_param', id: 'art_b1', param: 'opacity', value: 40 });
    expect(node(s, 'art')?.groupNodes?.[0].params?.opacity).toBe(40);
  });

  it('writes a custom tone curve into a Tone Profile only', () => {
    const s = reduce(initialState(), { type: 'set_tone_curve', id: 'profile', curve: [[0, 0], [1, 1]] });
    expect(node(s, 'profile')?.textParams).toMatchObject({ mode: 'custom', curve: '[[0,0],[1,1]]' });
    const t = initialState();
    expect(reduce(t, { type: 'set_tone_curve', id: 'exposure', curve: [] })).toBe(t);
  });

  it('appends and clears strokes', () => {
    const s = run(initialState(), { type: 'add_stroke', id: 'exposure', stroke: { points: [[0, 0]] } }, { type: 'add_stroke', id: 'exposure', stroke: { points: [] } });
    expect(node(s, 'exposure')?.strokes).toHaveLength(2);
    expect(node(reduce(s, { type: 'clear_strokes', id: 'exposure' }), 'exposure')?.strokes).toEqual([]);
  });
});

describe('graph editing', () => {
  it('duplicates Exposure but not the photograph, saying why', () => {
    const s = reduce(initialState(), { type: 'duplicate_nodes', ids: ['src', 'exposure'], seed: 'q' });
    expect(s.notice?.text).toBe('Duplicated 1 node; 1 not copied: the photograph is one per graph');
    const copy = node(s, s.selection[0])!;
    expect(copy).toMatchObject({ type: 'tervix.exposure', name: 'Exposure' });
    expect(labels(s)).toEqual(['Duplicate 2 nodes']);
    const nothing = reduce(initialState(), { type: 'duplicate_nodes', ids: ['output', 'src'] });
    expect(nothing.notice?.text).toBe('Nothing to duplicate: Output is one per graph; the photograph is one per graph');
  });

  it('refuses a second wire into a taken seat and a wire into an ancestor', () => {
    const s = initialState();
    expect(reduce(s, { type: 'connect', wire: { from: 'src', to: 'exposure', toPort: 'in' } })).toBe(s);
    expect(reduce(s, { type: 'connect', wire: { from: 'output', to: 'src', toPort: 'in' } })).toBe(s);
  });

  it('deletes with healing and drops the deleted nodes from the selection', () => {
    const s = run(initialState(), { type: 'select_nodes', ids: ['exposure', 'src'] }, { type: 'delete_nodes', ids: ['exposure'], heal: true });
    expect(chainOf(s)).toEqual(['src>stdcolor', 'stdcolor>profile', 'profile>output']);
    expect(s.selection).toEqual(['src']);
  });

  it('adds a node beside the newest selected one, fills its parameters and selects it', () => {
    const s = run(initialState(), { type: 'select_nodes', ids: ['src'] }, { type: 'add_node', node: { id: 'b', type: 'tervix.blur' }, place: 'beside' });
    expect(node(s, 'b')).toMatchObject({ params: { radius: 0, angle: 0 }, name: 'Blur', hasIn: true });
    expect(s.selection).toEqual(['b']);
    expect(node(s, 'b')!.y).not.toBe(24);
    expect(reduce(s, { type: 'add_node', node: { id: 'b', type: 'tervix.blur' } })).toBe(s);
  });

  it('groups a selection into one step and undoes an ungroup', () => {
    const s = run(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] }, { type: 'group_selection', name: 'Base', at: 1000, seed: 'g' });
    const id = s.selection[0];
    expect(id).toBe('grp_rs');
    expect(labels(s)).toEqual(['Group: Base']);
    expect(s.presets[0]).toMatchObject({ id, name: 'Base', meta: '2 nodes' });
    expect(chainOf(s)).toEqual(['src>grp_rs', 'grp_rs>profile', 'profile>output']);
    const flat = reduce(s, { type: 'ungroup_node', id });
    expect(labels(flat)).toEqual(['Group: Base', 'Ungroup: Base']);
    expect(new Set(chainOf(flat))).toEqual(new Set(['src>stdcolor', 'stdcolor>exposure', 'exposure>profile', 'profile>output']));
    expect(reduce(flat, { type: 'undo' }).nodes.map((n) => n.id)).toContain(id);
  });

  it.each<[string, GraphNode | undefined, string | null]>([
    ['a plain node', { id: 'e', type: 'tervix.exposure' }, 'select a group to ungroup it'],
    ['an empty group', { id: 'g', type: 'tervix.group', groupNodes: [] }, 'this group is empty'],
    ['a layer tool group', { id: 'sharpening', type: 'tervix.group', name: 'Sharpening', tool: 'sharpening', groupNodes: [{ id: 'x', type: 'tervix.blur' }] }, "Sharpening is a layer tool's group, kept in step with its section; edit it there"],
    ['the Finish group', { id: 'art', type: 'tervix.group', groupNodes: [{ id: 'x', type: 'tervix.blur' }] }, "the Finish stack's groups belong to their layers; ungroup layers in Finish"],
    ['a bypassed group', { id: 'g', type: 'tervix.group', enabled: false, groupNodes: [{ id: 'x', type: 'tervix.blur' }] }, 'the group is bypassed; switch it on, then ungroup it'],
    ['a user group', { id: 'g', type: 'tervix.group', groupNodes: [{ id: 'x', type: 'tervix.blur' }] }, null],
  ])('ungroup of %s', (_what, n, refusal) => {
    expect(ungroupRefusal(n)).toBe(refusal);
  });

  it('edits inside an opened group with one step on the outer history', () => {
    let s = run(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] }, { type: 'group_selection', name: 'Base', at: 1000 });
    const id = s.selection[0];
    s = run(s, { type: 'open_group', id }, { type: 'set_param', id: 'exposure', param: 'exposure', value: 1 });
    expect(node(s, id)?.groupNodes?.find((n) => n.id === 'exposure')?.params?.exposure).toBe(1);
    expect(labels(s)).toEqual(['Group: Base', 'Exposure: exposure']);
    s = reduce(s, { type: 'add_node', node: { id: 'v', type: 'tervix.vignette' } });
    expect(node(s, id)?.groupNodes?.map((n) => n.id)).toContain('v');
    expect(s.nodes.some((n) => n.id === 'v')).toBe(false);
    const inside = reduce({ ...s, selection: ['v', 'exposure'] }, { type: 'group_selection', name: 'Deeper' });
    expect(inside.notice?.text).toBe('Groups inside a group are not supported yet');
    const undone = reduce(s, { type: 'undo' });
    expect(node(undone, id)?.groupNodes?.some((n) => n.id === 'v')).toBe(false);
    expect(reduce(undone, { type: 'open_group' }).openedGroup).toBeNull();
  });

  it('keeps only the boundary wires and published controls whose inner node remains', () => {
    let s = run(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] }, { type: 'group_selection', name: 'Base', at: 1000 });
    const id = s.selection[0];
    s = run(s, { type: 'publish_param', id, node: 'exposure', param: 'exposure', label: 'EV' }, { type: 'open_group', id }, { type: 'delete_nodes', ids: ['exposure'], heal: true });
    const group = node(s, id)!;
    expect(group.groupNodes!.map((n) => n.id)).toEqual(['stdcolor']);
    expect(group.published).toEqual([]);
    expect(group.groupBoundary!.every((b) => b.from !== 'exposure' && b.to !== 'exposure')).toBe(true);
    expect(labels(s).at(-1)).toBe('Delete 1 node');
  });

  it('arranges the graph by stages as one step', () => {
    const s = run(initialState(), { type: 'move_node', id: 'exposure', x: 900, y: 900 }, { type: 'arrange_nodes' });
    expect(node(s, 'exposure')).toMatchObject({ x: 424, y: 24 });
    expect(labels(s)).toEqual(['Move Exposure', 'Arrange nodes by stage']);
  });

  it('puts a masked node\'s copy after it, working on the mask\'s outside', () => {
    const s = run(
      initialState(),
      { type: 'add_node', node: { id: 'm', type: 'tervix.radial_mask' } },
      { type: 'connect', wire: { from: 'm', to: 'exposure', toPort: 'mask', kind: 'mask' } },
      { type: 'node_outside', id: 'exposure' },
    );
    expect(s.selection).toEqual(['exposure_outside']);
    expect(node(s, 'exposure_outside')?.name).toBe('Exposure Outside');
    expect(s.wires).toEqual(
      expect.arrayContaining([
        { from: 'exposure', to: 'exposure_outside', toPort: 'in', kind: 'image' },
        { from: 'm', to: 'exposure_outmask', toPort: 'mask', kind: 'mask' },
        { from: 'exposure_outmask', to: 'exposure_outside', toPort: 'mask', kind: 'mask' },
        { from: 'exposure_outside', to: 'profile', toPort: 'in', kind: 'image' },
      ]),
    );
  });

  it('extracts a node and splices it back elsewhere', () => {
    const out = reduce(initialState(), { type: 'extract_node', id: 'stdcolor' });
    expect(chainOf(out)).toEqual(['src>exposure', 'exposure>profile', 'profile>output']);
    const back = reduce(out, { type: 'splice_node_into_wire', id: 'stdcolor', from: 'profile', to: 'output', toPort: 'in' });
    expect(chainOf(back)).toEqual(['src>exposure', 'exposure>profile', 'profile>stdcolor', 'stdcolor>output']);
  });

  it('resets a node to given defaults, emptying its curves and taking the store\'s profile', () => {
    const s = run(
      { ...initialState(), rawProfile: 'film' },
      { type: 'set_curve', id: 'profile', channel: 'rgb', curve: [[0, 0.2], [1, 1]] },
      { type: 'reset_node', id: 'profile', values: { contrast: 100 }, textValues: {} },
    );
    expect(node(s, 'profile')).toMatchObject({ curves: {}, textParams: { mode: 'film' }, badge: 'film' });
  });

  it('moves the cards inside a backdrop with it and cycles its colour', () => {
    let s = run(initialState(), { type: 'add_backdrop', backdrop: { id: 'bd', name: 'Tone', x: 400, y: 0, w: 200, h: 120, color: 4 } });
    s = run(s, { type: 'move_backdrop', id: 'bd', dx: 10, dy: 20 }, { type: 'cycle_backdrop_color', id: 'bd' }, { type: 'resize_backdrop', id: 'bd', w: 10, h: 10 });
    expect(node(s, 'exposure')).toMatchObject({ x: 434, y: 44 });
    expect(node(s, 'src')).toMatchObject({ x: 24, y: 24 });
    expect(s.backdrops[0]).toMatchObject({ x: 410, y: 20, color: 0, w: 120, h: 80 });
  });

  it('keeps the forty most recent node types, newest first, without duplicates', () => {
    let s = initialState();
    for (let i = 0; i < 45; i += 1) s = reduce(s, { type: 'note_recent_node', nodeType: `t${i}` });
    s = reduce(s, { type: 'note_recent_node', nodeType: 't30' });
    expect(s.recentNodes).toHaveLength(40);
    expect(s.recentNodes.slice(0, 2)).toEqual(['t30', 't44']);
  });
});

describe('recipes and published controls', () => {
  const grouped = () => run(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] }, { type: 'group_selection', name: 'Base', note: 'my base', at: 77 });

  it('saves a user group as a recipe and queues its save', () => {
    const s = grouped();
    const t = reduce(s, { type: 'save_recipe', id: s.selection[0], name: ' Base look ', at: 36, seed: 'r' });
    const recipe = t.userRecipes[0] as { id: string; name: string; blurb: string; group: GraphNode };
    expect(recipe.id).toMatch(/^user_10[0-9a-z]{3}$/);
    expect(recipe).toMatchObject({ name: 'Base look', blurb: 'my base', group: { x: 0, y: 0, name: 'Base look' } });
    expect(t.recipeOps).toEqual([{ kind: 'save', recipe }]);
    expect(reduce(t, { type: 'take_recipe_ops', count: 1 }).recipeOps).toEqual([]);
  });

  it('drops a recipe as a fresh copy, but not inside an opened group', () => {
    const s = grouped();
    const saved = reduce(s, { type: 'save_recipe', id: s.selection[0], name: 'R', recipeId: 'user_x' });
    const recipe = saved.userRecipes[0];
    const dropped = reduce(saved, { type: 'add_recipe', recipe, x: 0, y: 400, seed: 'd' });
    const copy = node(dropped, dropped.selection[0])!;
    expect(copy).toMatchObject({ recipe: 'user_x', isGroup: true });
    expect(copy.groupNodes!.map((n) => n.id).every((id) => !['stdcolor', 'exposure'].includes(id))).toBe(true);
    const inside = reduce({ ...saved, openedGroup: s.selection[0] }, { type: 'add_recipe', recipe, x: 0, y: 0 });
    expect(inside.notice?.text).toBe('Recipes drop into the main graph: leave this group first');
  });

  it('reads a stored recipe list leniently', () => {
    const good = { schema: 1, id: 'r1', name: 'R', blurb: 'b', group: { id: 'g', type: 'tervix.group', groupNodes: [], groupWires: [] } };
    const s = reduce(initialState(), { type: 'set_user_recipes', recipes: [good, { ...good, schema: 2 }, { ...good, movedTo: 'x' }, 'junk'] });
    expect(s.userRecipes).toEqual([good]);
    expect(reduce(initialState(), { type: 'set_user_recipes', recipes: '{not json' }).userRecipes).toEqual([]);
  });

  it('publishes, refuses an already driven parameter, and drives the inner node', () => {
    let s = grouped();
    const id = s.selection[0];
    s = reduce(s, { type: 'publish_param', id, node: 'exposure', param: 'exposure', label: 'EV' });
    expect(labels(s).at(-1)).toBe('Publish EV on Base');
    const refused = reduce(s, { type: 'publish_param', id, node: 'exposure', param: 'exposure', label: 'EV' });
    expect(refused.notice?.text).toBe('Exposure exposure already drives EV');
    s = reduce(s, { type: 'set_published', id, label: 'EV', value: 1.5 });
    expect(node(s, id)?.groupNodes?.find((n) => n.id === 'exposure')?.params?.exposure).toBe(1.5);
    const bad = reduce(s, { type: 'set_published_range', id, label: 'EV', range: [2, 1] });
    expect(bad.notice?.text).toBe("EV's low end must sit below its high end");
    s = run(s, { type: 'publish_param', id, node: 'stdcolor', param: 'tint', label: 'Tint' }, { type: 'rename_published', id, label: 'Tint', to: 'EV' });
    expect(s.notice?.text).toBe('Base already has a control called EV');
    s = reduce(s, { type: 'move_published', id, label: 'Tint', to: -4 });
    expect(node(s, id)?.published?.map((c) => c.label)).toEqual(['Tint', 'EV']);
  });
});
