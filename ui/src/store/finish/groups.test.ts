// Layer groups in the real store: a masked layer grouped, moved into a group, out of it and
// ungrouped keeps reaching its mask (as the compiled record shows), members reorder, an emptied
// group goes, and a dropped export tick is named.
import { describe, expect, it } from 'vitest';
import { compileGraph } from '../../graph/compile';
import { initialState } from '../initial';
import { reduce } from '../pipeline';
import type { Action, AppState } from '../state';
import { art, layers, run, useFinishSlots } from './finish.testkit';
import { FINISH_IN, innerOf, maskOf, membersOf, readStack } from './stack';

useFinishSlots();

const names = (s: AppState) => layers(s).map((l) => l.blend.name);

/** The compiled record's wires into "mask" seats, as "from>to". */
const compiledMasks = (s: AppState) =>
  compileGraph(s.nodes, s.wires, 'x_ui')
    .connections.filter((c) => c.to[1] === 'mask')
    .map((c) => `${c.from[0]}>${c.to[0]}`);

const threeMasked = () =>
  run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_mask', id: 'art_b1' });

describe('layer groups', () => {
  it('groups a masked layer, and its mask reaches the member through the group', () => {
    const s = run(threeMasked(), { type: 'art_group_layers', ids: ['art_b1', 'art_b2'] });
    expect(names(s)).toEqual(['Group 4', 'Pixel 3']);
    expect(maskOf(s, 'art_g4_m1')).toBe('art_m_art_b1');
    expect(maskOf(s, 'art_g4_m2')).toBeNull();
    expect(compiledMasks(s).some((w) => w.startsWith('art_m_art_b1>') && w.includes('art_g4_m1'))).toBe(true);
    // The store holds the mask inside the Finish group.
    expect(s.nodes.some((n) => n.id === 'art_m_art_b1')).toBe(false);
  });

  it('ungroups: members become layers in the group\'s place and keep their masks', () => {
    let s = run(threeMasked(), { type: 'art_group_layers', ids: ['art_b1', 'art_b2'] });
    s = run(s, { type: 'art_ungroup', id: 'art_b4' });
    const ls = layers(s);
    expect(ls.map((l) => [l.blend.name, l.content.id])).toEqual([
      ['Pixel 1', 'art_p1'],
      ['Pixel 2', 'art_p2'],
      ['Pixel 3', 'art_p3'],
    ]);
    expect(ls[0].blend.id).toMatch(/^art_b\d+$/);
    expect(maskOf(s, ls[0].blend.id)).toBe('art_m_art_b1');
    expect(compiledMasks(s).some((w) => w === `art_m_art_b1>${ls[0].blend.id}` || w.endsWith(`>${ls[0].blend.id}`))).toBe(true);
    expect(art(s).groupNodes!.some((n) => n.id === 'art_g4')).toBe(false);
  });

  it('a member leaves right above its group with its mask; the emptied group goes', () => {
    let s = run(threeMasked(), { type: 'art_group_layers', ids: ['art_b1', 'art_b2'] });
    s = run(s, { type: 'art_remove_from_group', id: 'art_g4_m1' });
    expect(names(s)).toEqual(['Group 4', 'Pixel 1', 'Pixel 3']);
    const freed = layers(s)[1].blend.id;
    expect(maskOf(s, freed)).toBe('art_m_art_b1');
    expect(membersOf(layers(s)[0].content).map((m) => m.content.id)).toEqual(['art_p2']);
    s = run(s, { type: 'art_remove_from_group', id: 'art_g4_m2' });
    expect(names(s)).toEqual(['Pixel 2', 'Pixel 1', 'Pixel 3']);
  });

  it('a layer joins a group as its top member, with its mask and the named tick', () => {
    let s = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'paint' });
    s = run(s, { type: 'art_group_layers', ids: ['art_b1', 'art_b2'] }, { type: 'art_add_mask', id: 'art_b3' }, { type: 'art_set_export', id: 'art_b3', on: true });
    s = run(s, { type: 'art_add_to_group', id: 'art_b3', groupId: 'art_g4' });
    const members = membersOf(layers(s)[0].content);
    expect(members.map((m) => m.content.id)).toEqual(['art_p1', 'art_p2', 'art_p3']);
    expect(maskOf(s, members[2].blend.id)).toBe('art_m_art_b3');
    expect(s.notice?.text).toBe("Grouped 'Pixel 3': its Export tick was removed; tick the group's Export to export its composite.");
    expect(art(s).groupNodes!.some((n) => n.id === 'art_x_art_b3')).toBe(false);
    // A group cannot join a group; members reorder within theirs.
    expect(reduce(s, { type: 'art_add_to_group', id: 'art_b4', groupId: 'art_g4' })).toBe(s);
    s = run(s, { type: 'art_move_member', id: members[2].blend.id, delta: -1 });
    expect(membersOf(layers(s)[0].content).map((m) => m.content.id)).toEqual(['art_p1', 'art_p3', 'art_p2']);
    expect(reduce(s, { type: 'art_move_member', id: members[0].blend.id, delta: -1 })).toBe(s);
  });
});
