// A group's face and the inspector's head against the real store: published controls read, step
// and match menu choices; the publish menu offers joins and unpublishes that the reducer carries
// out; the controls editor's fields commit as the reducer expects; the inspector's status, kind
// text and the export ticks' texts.
import { describe, expect, it } from 'vitest';
import { newNode } from '../graph/edit';
import type { GraphNode, PublishedControl } from '../graph/model';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action, AppState } from '../store/state';
import {
  currentChoice,
  fileLine,
  inspectorStatus,
  kindText,
  layerTick,
  levelNodes,
  lutLine,
  maskTick,
  publishedAt,
  publishedKey,
  publishedText,
  publishedValue,
  publishMenu,
  rangeFieldCommit,
  readLutInfo,
  renameCommit,
  strokeCount,
  suggestedGroupName,
} from './groupFace';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);

/** The default graph with Color and Exposure saved as the group "Base". */
function grouped(): { state: AppState; id: string } {
  const state = run(initialState(), { type: 'select_nodes', ids: ['stdcolor', 'exposure'] }, { type: 'group_selection', name: 'Base', at: 1000 });
  return { state, id: state.selection[0] };
}
const groupIn = (s: AppState, id: string) => s.nodes.find((n) => n.id === id)!;

describe('published controls', () => {
  it.each([
    [0.456, [0, 1], '0.46'],
    [0.456, [-1, 1], '0.46'],
    [3.14159, [0, 20], '3.1'],
    [3.14159, [-5, 5], '3.1'],
    [42.6, [0, 100], '43'],
    [-7.5, [-50, 50], '-8'],
  ] as const)('%d over %j reads %s', (value, span, text) => {
    expect(publishedText(value, span)).toBe(text);
  });

  it.each([
    ['ArrowRight', false, 50, [0, 100], 55],
    ['ArrowUp', true, 50, [0, 100], 50.5],
    ['ArrowLeft', false, 2, [0, 100], 0],
    ['ArrowDown', false, -0.95, [-1, 1], -1],
    ['ArrowRight', false, 98, [0, 100], 100],
    ['Home', false, 50, [0, 100], null],
  ] as const)('%s (Shift %s) from %d over %j gives %j', (key, shift, value, span, want) => {
    const got = publishedKey(key, shift, value, span);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });

  it('a press sets the value under the pointer, held to the span', () => {
    expect(publishedAt(0.25, [-100, 100])).toBe(-50);
    expect(publishedAt(1.4, [0, 10])).toBe(10);
  });

  it('shows the member\'s value, else the default, else the low end; a set moves the member', () => {
    const { state, id } = grouped();
    let s = run(state, { type: 'publish_param', id, node: 'exposure', param: 'exposure', label: 'EV' });
    const control = groupIn(s, id).published![0];
    expect(publishedValue(groupIn(s, id), control)).toBe(groupIn(s, id).groupNodes!.find((n) => n.id === 'exposure')!.params?.exposure ?? control.default ?? control.range![0]);
    s = run(s, { type: 'set_published', id, label: 'EV', value: 1.5 });
    expect(publishedValue(groupIn(s, id), groupIn(s, id).published![0])).toBe(1.5);
    const bare: GraphNode = { id: 'g', type: 'tervix.group', isGroup: true, groupNodes: [] };
    expect(publishedValue(bare, { label: 'X', node: 'm', param: 'p', default: 7 })).toBe(7);
    expect(publishedValue(bare, { label: 'X', node: 'm', param: 'p' })).toBe(0);
  });

  it('a menu shows "Custom" (-1) when the members match none of its choices', () => {
    const member = { ...newNode('tervix.image_source', 'src2'), textParams: { highlights: 'clip' } };
    const control: PublishedControl = {
      label: 'Look',
      node: 'src2',
      param: 'highlights',
      options: [
        { label: 'Clip', writes: [{ node: 'src2', param: 'highlights', value: 'clip' }] },
        { label: 'Blend', writes: [{ node: 'src2', param: 'highlights', value: 'blend' }] },
      ],
    };
    const group: GraphNode = { id: 'g', type: 'tervix.group', isGroup: true, groupNodes: [member], published: [control] };
    expect(currentChoice(group, control)).toBe(0);
    expect(currentChoice({ ...group, groupNodes: [{ ...member, textParams: { highlights: 'other' } }] }, control)).toBe(-1);
  });
});

describe('the publish menu', () => {
  it('offers joins by controls of its kind and unpublishes by those that drive it, and the store does both', () => {
    const { state, id } = grouped();
    let s = run(state, { type: 'publish_param', id, node: 'exposure', param: 'exposure', label: 'EV' });
    const member = (x: AppState, node: string) => groupIn(x, id).groupNodes!.find((n) => n.id === node)!;
    const shadows = publishMenu(groupIn(s, id), member(s, 'exposure'), 'shadows', 'Shadows');
    expect(shadows.heading).toBe(`${(member(s, 'exposure').name ?? 'exposure').toUpperCase()} · SHADOWS`);
    expect(shadows.joins).toEqual(['EV']);
    expect(shadows.unpublishes).toEqual([]);
    expect([shadows.width, shadows.height]).toEqual([240, 150]);
    s = run(s, { type: 'publish_param', id, node: 'exposure', param: 'shadows', label: 'EV' });
    const after = publishMenu(groupIn(s, id), member(s, 'exposure'), 'shadows', 'Shadows', 1.25);
    expect(after.joins).toEqual([]);
    expect(after.unpublishes).toEqual(['EV']);
    expect(after.height).toBe(150 * 1.25);
    s = run(s, { type: 'unpublish_param', id, label: 'EV', node: 'exposure', param: 'shadows' });
    expect(publishMenu(groupIn(s, id), member(s, 'exposure'), 'shadows', 'Shadows').joins).toEqual(['EV']);
    // A menu parameter is never offered to join a slider control.
    const menuMember = newNode('tervix.image_source', 'src2');
    expect(publishMenu(groupIn(s, id), menuMember, 'highlights', 'Highlights').joins).toEqual([]);
  });
});

describe('the controls editor', () => {
  const control: PublishedControl = { label: 'EV', node: 'exposure', param: 'exposure', range: [-5, 5], default: 0 };
  it.each([
    ['min', '-2', { type: 'set_published_range', id: 'g', label: 'EV', range: [-2, 5] }],
    ['max', '2.5', { type: 'set_published_range', id: 'g', label: 'EV', range: [-5, 2.5] }],
    ['max', '5', null],
    ['min', '', null],
    ['max', 'abc', 'restore'],
    ['default', '', { type: 'set_published_range', id: 'g', label: 'EV', default: null }],
    ['default', '1', { type: 'set_published_range', id: 'g', label: 'EV', default: 1 }],
    ['default', '0', null],
    ['default', 'x1', 'restore'],
  ] as const)('leaving %s with %j commits %j', (field, typed, want) => {
    expect(rangeFieldCommit('g', control, field, typed)).toEqual(want);
  });

  it('an emptied Default clears the default in the store, a bad Min changes nothing', () => {
    const { state, id } = grouped();
    let s = run(state, { type: 'publish_param', id, node: 'exposure', param: 'exposure', label: 'EV' }, { type: 'set_published_range', id, label: 'EV', default: 1 });
    expect(groupIn(s, id).published![0].default).toBe(1);
    const clear = rangeFieldCommit(id, groupIn(s, id).published![0], 'default', ' ');
    s = run(s, clear as Action);
    expect(groupIn(s, id).published![0].default).toBeUndefined();
    expect(rangeFieldCommit(id, groupIn(s, id).published![0], 'min', 'nope')).toBe('restore');
  });

  it('renames only to a changed, non-blank name', () => {
    expect(renameCommit('g', 'EV', '  ')).toBeNull();
    expect(renameCommit('g', 'EV', 'EV')).toBeNull();
    expect(renameCommit('g', 'EV', ' Stops ')).toEqual({ type: 'rename_published', id: 'g', label: 'EV', to: 'Stops' });
  });
});

describe('the inspector head', () => {
  it('counts the node\'s place in the opened group\'s level', () => {
    const { state, id } = grouped();
    const top = levelNodes(state);
    expect(inspectorStatus([groupIn(state, id)], top)).toBe(`node ${top.findIndex((n) => n.id === id) + 1} of ${top.length}`);
    const opened = run(state, { type: 'open_group', id });
    const inner = levelNodes(opened);
    expect(inner.map((n) => n.id).sort()).toEqual(['exposure', 'stdcolor']);
    expect(inspectorStatus([inner[1]], inner)).toBe('node 2 of 2');
    expect(inspectorStatus(inner, inner)).toBe('multi-select');
    expect(inspectorStatus([], inner)).toBe('no selection');
  });

  it('writes the kind of a group and of a masked node', () => {
    const { state, id } = grouped();
    expect(kindText(groupIn(state, id), state.wires)).toMatch(/ · 2 nodes$/);
    const vignette = newNode('tervix.vignette', 'v');
    expect(kindText(vignette, [{ from: 'm', to: 'v', toPort: 'mask', kind: 'mask' }])).toMatch(/ · masked$/);
    expect(kindText(vignette, [{ from: 'm', to: 'v', toPort: 'in' }])).not.toMatch(/masked/);
  });

  it('multi-selection Disable flips each node on its own', () => {
    let s = run(initialState(), { type: 'set_enabled', id: 'stdcolor', enabled: false });
    for (const id of ['stdcolor', 'exposure']) {
      const n = s.nodes.find((x) => x.id === id)!;
      s = reduce(s, { type: 'set_enabled', id, enabled: n.enabled === false });
    }
    expect(s.nodes.find((n) => n.id === 'stdcolor')!.enabled).toBe(true);
    expect(s.nodes.find((n) => n.id === 'exposure')!.enabled).toBe(false);
  });

  it('suggests the first free "Group <n>"', () => {
    expect(suggestedGroupName([])).toBe('Group 1');
    expect(suggestedGroupName([{ id: 'a', type: 'tervix.group', name: 'Group 1' }, { id: 'b', type: 'tervix.group', name: 'Group 3' }])).toBe('Group 2');
  });
});

describe('texts of ticks and file lines', () => {
  it('names a layer tick and a mask tick', () => {
    expect(layerTick(undefined, false)).toEqual({ label: 'Export this layer', hint: 'Write this layer into the export as its own layer, in the EXR or as a sibling TIFF' });
    expect(layerTick('Sky', true)).toEqual({ label: 'Stop exporting Sky', hint: 'Sky writes into the export as its own layer; click to stop' });
    expect(layerTick(undefined, true).hint).toBe('This layer writes into the export as its own layer; click to stop');
    expect(maskTick('finish', false).hint).toMatch(/^Writes this layer's mask into the export as a gray layer \(not the picture\): the painted mask/);
    expect(maskTick('adjustment', true).hint).toMatch(/times the layer's Opacity; click to stop$/);
  });

  it('reads file lines, LUT answers and stroke counts', () => {
    expect(fileLine('', 'No LUT chosen', 'none yet')).toEqual({ label: 'No LUT chosen', hint: 'none yet' });
    expect(fileLine('/home/me/luts/Film Look.cube', 'x', 'y')).toEqual({ label: 'Film Look.cube', hint: '/home/me/luts/Film Look.cube' });
    expect(fileLine('C:\\luts\\a.cube', 'x', 'y').label).toBe('a.cube');
    expect(readLutInfo({ size: 33, title: 'Film' })).toEqual({ size: 33, title: 'Film' });
    expect(readLutInfo({ size: 'big' })).toBeNull();
    expect(readLutInfo(null)).toBeNull();
    expect(lutLine({ size: 33, title: 'Film' })).toBe('Film · 33³ (35,937 entries)');
    expect([0, 1, 2].map(strokeCount)).toEqual(['0 strokes', '1 stroke', '2 strokes']);
  });
});
