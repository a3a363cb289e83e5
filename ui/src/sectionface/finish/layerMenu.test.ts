// The layer menu read off real stacks built through the store: which rows are enabled, with which
// reasons, and what the enabled rows dispatch.
import { describe, expect, it } from 'vitest';
import type { MenuItem } from '../../chrome/menus/model';
import type { Action, AppState } from '../../store';
import { run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import { layerMenuItems, newLayerMenuItems, NO_LAYER } from './layerMenu';
import { openAfterSelect } from './FinishPanel';

useFinishSlots();

const add = (kind = 'paint'): Action => ({ type: 'art_add_layer', kind });

function menu(s: AppState, id: string | null) {
  const sent: Action[] = [];
  const items = layerMenuItems(s, id, { dispatch: (a) => sent.push(a), rename: () => undefined, bakeWarp: () => undefined, setMaskOff: () => undefined });
  const row = (testid: string): MenuItem => {
    const hit = items.find((i) => i.testid === testid);
    if (!hit) throw new Error(`no row ${testid}`);
    return hit;
  };
  return { items, row, sent };
}

/** Three Pixel layers, the lower two grouped: the stack reads (bottom first) group, Pixel 3. */
const grouped = () => run(initialState(), add(), add(), add(), { type: 'art_group_layers', ids: ['art_b1', 'art_b2'] });

describe('layer menu', () => {
  it('disables every row with its reason when no layer is chosen', () => {
    const { items } = menu(initialState(), null);
    for (const it of items.filter((i) => i.kind !== 'sep')) expect([it.disabled, it.why]).toEqual([true, NO_LAYER]);
    // The whole menu stays in view, in its order, rather than a few rows of it.
    expect(items.filter((i) => i.kind !== 'sep').map((i) => i.label)).toEqual([
      'Rename…',
      'Duplicate Layer',
      'Bake Warp',
      'Unbake',
      'Group Layer',
      'Ungroup',
      'Remove from Group',
      'Add to Group…',
      'Move Up',
      'Move Down',
      'Create Clipping Mask',
      'Add Layer Mask',
      'Add Smart Mask',
      'Remove Layer Mask',
      'Disable Layer Mask',
      'Delete Layer',
    ]);
  });

  it("keeps Move Up off on a group's top member while the stack above the group has room", () => {
    const s = grouped();
    const { row } = menu(s, 'art_g4_m2');
    expect(row('art-menu-up')).toMatchObject({ disabled: true, why: 'This layer is already at the top of the stack.' });
    expect(row('art-menu-down').disabled).toBe(false);
    // The group itself can still move up past Pixel 3.
    expect(menu(s, 'art_b4').row('art-menu-up').disabled).toBe(false);
  });

  it('moves a member inside its group and a layer in the stack', () => {
    const s = grouped();
    const member = menu(s, 'art_g4_m2');
    member.row('art-menu-down').act!();
    expect(member.sent).toEqual([{ type: 'art_move_member', id: 'art_g4_m2', delta: -1 }]);
    const top = menu(s, 'art_b4');
    top.row('art-menu-up').act!();
    expect(top.sent).toEqual([{ type: 'art_move_layer', id: 'art_b4', delta: 1 }]);
  });

  it.each([
    ['the bottom layer', 'art_b1', 'There is no layer under this one. Move it up, or put a layer beneath it.'],
    ['a layer inside a group', 'art_g4_m1', 'Inside a group there is no layer below to clip to.'],
  ])('refuses Create Clipping Mask on %s with its reason', (_what, id, why) => {
    const s = id.startsWith('art_g') ? grouped() : run(initialState(), add(), add());
    expect(menu(s, id).row('art-menu-clip')).toMatchObject({ disabled: true, why });
  });

  it('offers Release Clipping Mask once the layer is clipped', () => {
    const s = run(initialState(), add(), add(), { type: 'art_clip_layer', id: 'art_b2', clip: true });
    const m = menu(s, 'art_b2');
    expect(m.items.some((i) => i.testid === 'art-menu-clip')).toBe(false);
    m.row('art-menu-unclip').act!();
    expect(m.sent).toEqual([{ type: 'art_clip_layer', id: 'art_b2', clip: false }]);
  });

  it.each([
    ['one loose layer', ['art_b3'], 'Group Layer', null],
    ['two neighbours', ['art_b2', 'art_b3'], 'Group 2 Layers', null],
    ['two layers apart', ['art_b1', 'art_b3'], 'Group 2 Layers', 'Those layers are not next to each other, or one is already a group.'],
  ])('group row for %s', (_what, ids, label, why) => {
    const base = run(initialState(), add(), add(), add());
    const s = run(base, { type: 'select_art_layers', ids });
    const r = menu(s, ids[ids.length - 1]).row('art-menu-group');
    expect([r.label, r.disabled, r.why ?? null]).toEqual([label, why !== null, why]);
  });

  it('group rows on groups and members', () => {
    const s = grouped();
    const g = menu(s, 'art_b4');
    expect(g.row('art-menu-ungroup').disabled).toBe(false);
    expect(g.row('art-menu-duplicate')).toMatchObject({ disabled: true, why: 'Groups and layers inside groups cannot be duplicated.' });
    expect(g.row('art-menu-add-to-group')).toMatchObject({ disabled: true, why: 'A group cannot go inside another group: groups are one level deep.' });
    const m = menu(s, 'art_g4_m1');
    expect(m.row('art-menu-remove-from-group').disabled).toBe(false);
    expect(m.row('art-menu-add-to-group').why).toBe('This layer is already in a group. Remove it from that one first.');
    const loose = menu(s, 'art_b3');
    const sub = loose.row('art-menu-add-to-group');
    expect(sub.disabled).toBeUndefined();
    sub.items![0].act!();
    expect(loose.sent).toEqual([{ type: 'art_add_to_group', id: 'art_b3', groupId: 'art_b4' }]);
    expect(menu(run(initialState(), add()), 'art_b1').row('art-menu-add-to-group').why).toBe(
      'There are no groups yet. Select two layers that sit next to each other and choose Group Layers.',
    );
  });

  it('mask rows follow the mask and its off switch', () => {
    const plain = run(initialState(), add());
    expect(menu(plain, 'art_b1').row('art-menu-mask-remove').why).toBe('This layer has no mask yet. Add one first.');
    expect(menu(plain, 'art_b1').row('art-menu-mask-disable').disabled).toBe(true);
    const masked = run(plain, { type: 'art_add_mask', id: 'art_b1' });
    const m = menu(masked, 'art_b1');
    expect(m.row('art-menu-mask-add').why).toBe('This layer already has a mask. Remove it first, or paint on it.');
    expect(m.row('art-menu-mask-smart').why).toBe('This layer already has a mask. Remove that one first.');
    expect(m.row('art-menu-mask-disable')).toMatchObject({ label: 'Disable Layer Mask', disabled: false, keys: 'Shift-click the mask button' });
    const off = run(masked, { type: 'set_param', id: 'art_m_art_b1', param: 'mask_off', value: 1 });
    expect(menu(off, 'art_b1').row('art-menu-mask-disable').label).toBe('Enable Layer Mask');
  });

  it('Bake Warp only on a live Warp layer, Unbake only on a baked one', () => {
    const s = run(initialState(), add('warp'), add());
    expect(menu(s, 'art_b1').row('art-menu-bake-warp').disabled).toBe(false);
    expect(menu(s, 'art_b2').row('art-menu-bake-warp').why).toBe('Works on a Warp layer. Select one first.');
    expect(menu(s, 'art_b1').row('art-menu-unbake-warp').why).toBe('Works on a layer Bake Warp made. Select one first.');
  });
});

describe('settings opened by selecting', () => {
  it.each([
    ['off: a selected layer stays closed', new Set<string>(), 'art_b2', false, 'art_b1', []],
    ['off: an open layer stays open', new Set(['art_b1']), 'art_b2', false, 'art_b1', ['art_b1']],
    ["on: opens the layer and closes the last one's", new Set(['art_b1']), 'art_b2', true, 'art_b1', ['art_b2']],
    ['on: the same layer again stays open', new Set(['art_b1']), 'art_b1', true, 'art_b1', ['art_b1']],
  ])('%s', (_what, open, id, expand, last, out) => expect([...openAfterSelect(open, id, expand, last)].sort()).toEqual(out));
});

describe("the empty stack's right-click menu", () => {
  it('offers the content kinds, the adjustment kinds with their UTILITY group, and the image sources', () => {
    const added: string[] = [];
    let files = 0;
    const items = newLayerMenuItems((k) => added.push(k), () => (files += 1));
    expect(items.map((i) => i.label)).toEqual(['Pixel layer', 'Gradient layer', 'Fill layer', 'Adjustment layer', 'Image layer']);
    const sub = (testid: string) => (items.find((i) => i.testid === testid) as { items: MenuItem[] }).items;
    const adjust = sub('art-new-adjustment');
    const utility = adjust.findIndex((i) => i.kind === 'heading' && i.label === 'UTILITY');
    expect(utility).toBeGreaterThan(0);
    expect(adjust.slice(utility + 1).map((i) => i.label)).toEqual(['Smart Layer', 'Warp Layer']);
    for (const i of [...items.slice(0, 3), ...adjust.filter((r) => r.kind === 'item'), ...sub('art-new-image')]) i.act?.();
    expect(added.slice(0, 3)).toEqual(['paint', 'gradient', 'fill']);
    expect(added.slice(-3)).toEqual(['smart', 'warp', 'catalog']);
    expect(files).toBe(1);
  });
});
