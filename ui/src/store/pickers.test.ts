import { describe, expect, it } from 'vitest';
import { maskCoveredBy, previewMaskNode } from '../backend/wrappers/previewArgs';
import type { EditorState } from '../backend/call';
import { initialState } from './initial';
import { reduce } from './pipeline';
import type { Action, AppState } from './state';

const run = (state: AppState, ...actions: Action[]) => actions.reduce(reduce, state);
const mask = (s: AppState) => previewMaskNode(s as unknown as EditorState);

describe('pickers', () => {
  it('arming the white-balance pick disarms the curve pick', () => {
    const s = run(initialState(), { type: 'arm_curve_pick', nodeId: 'curves', channel: 'rgb' }, { type: 'arm_wb_pick', id: 'stdcolor' });
    expect([s.curvePick, s.wbPick]).toEqual([null, 'stdcolor']);
    expect(s.pickerDisarms?.curvePick).toBe(1);
  });

  it.each([
    ['tone equaliser', { type: 'toggle_tone_eq_pick', id: 'te' }, 'toneEqPick'],
    ['recolour', { type: 'toggle_recolor_pick', id: 'rc' }, 'recolorPick'],
    ['depth band', { type: 'toggle_depth_band_pick', mask: 'm1' }, 'depthBandPick'],
    ['inspect', { type: 'toggle_inspect_pick' }, 'inspectPick'],
    ['profile line', { type: 'toggle_profile_draw' }, 'profileDraw'],
  ])('the %s pick arms, and the same action again disarms it', (_name, action, field) => {
    const on = reduce(initialState(), action as Action);
    expect(on[field as keyof AppState]).toBeTruthy();
    expect(reduce(on, action as Action)[field as keyof AppState]).toBeFalsy();
  });

  it('the key-light and depth-of-field picks disarm each other', () => {
    const withNodes = run(initialState(), { type: 'add_node', node: { id: 'kl', type: 'tervix.key_light', name: 'Key Light' } }, { type: 'add_node', node: { id: 'dof', type: 'tervix.dof', name: 'Depth of Field' } });
    const s = run(withNodes, { type: 'toggle_dof_pick' }, { type: 'toggle_keylight_pick' });
    expect([s.dofPick, s.keyLightPick]).toEqual([false, true]);
    // Without its node a pick does not stay armed.
    expect(reduce(initialState(), { type: 'toggle_dof_pick' }).dofPick).toBe(false);
  });

  it('a hover is kept only while its pick is armed, and the same value returns the very state', () => {
    const s = initialState();
    expect(reduce(s, { type: 'set_tone_eq_hover', x: 0.4 })).toBe(s);
    const armed = run(s, { type: 'toggle_tone_eq_pick', id: 'te' }, { type: 'set_tone_eq_hover', x: 0.4 });
    expect(armed.toneEqHoverX).toBe(0.4);
    expect(reduce(armed, { type: 'set_tone_eq_hover', x: 0.4 })).toBe(armed);
  });

  it.each([
    [[[0.1, 0.1], [0.1, 0.1]], null],
    [[[-1, 0.5], [2, 0.5]], { points: [{ x: 0, y: 0.5 }, { x: 1, y: 0.5 }] }],
    [[{ x: 0.2, y: 0.2 }, { x: 0.2, y: 0.2 }, { x: 0.3, y: 0.4 }], { points: [{ x: 0.2, y: 0.2 }, { x: 0.3, y: 0.4 }] }],
  ])('a profile line of %j is stored as %j', (points, want) => {
    expect(reduce(initialState(), { type: 'set_profile_line', line: { points } }).profileLine).toEqual(want);
  });

  it('editing the profile needs a line; disarm_pickers disarms them all', () => {
    const s = initialState();
    expect(reduce(s, { type: 'toggle_profile_edit' })).toBe(s);
    const armed = run(s, { type: 'toggle_bw_pick' }, { type: 'disarm_pickers' });
    expect(armed.bwPick).toBe(false);
  });
});

describe('analysis views', () => {
  it('depth view on and a zone hovered give "__zones__@<zone>"', () => {
    const s = run(initialState(), { type: 'toggle_depth_view' }, { type: 'set_zone_hover', zone: 7 });
    expect(s.depthView).toBe(true);
    expect(mask(s)).toBe('__zones__@7');
    expect(mask(run(s, { type: 'set_zone_hover', zone: null }))).toBe('__depth__');
  });

  it.each([
    ['nothing else', [], null],
    ['the gamut view', [{ type: 'toggle_gamut_view' }], 'the gamut view'],
    ['a node probe', [{ type: 'probe_node', id: 'exposure' }], 'the node probe'],
    ['a hovered zone', [{ type: 'set_zone_hover', zone: 3 }], 'the hovered zone'],
  ] as Array<[string, Action[], string | null]>)("a colour set's mask view with %s on: covered by %s", (_name, actions, cover) => {
    const s = run(initialState(), { type: 'toggle_cset_mask_view', n: 1 }, ...actions);
    expect(s.csetMaskView).toBe(1);
    const covered = (x: AppState) => maskCoveredBy(x as unknown as EditorState);
    expect(covered(s)).toBe(cover);
    // The cover is what the preview shows in the mask's place (the gamut view overlays it).
    if (cover !== null && cover !== 'the gamut view') expect(mask(s)).not.toBe('cset1_mask');
    else expect(mask(s)).toBe('cset1_mask');
  });

  it('each view switched on switches the others off', () => {
    const s = run(initialState(), { type: 'toggle_halation_view' }, { type: 'toggle_zones_view' });
    expect([s.halationView, s.zonesView]).toEqual([false, true]);
    const masked = run(s, { type: 'toggle_mask_view' });
    expect([masked.zonesView, !!masked.maskView]).toEqual([false, true]);
  });

  it.each([
    [20, 15],
    [-3, 0],
    [4.6, 5],
  ])('a collision tolerance of %s stores %s', (percent, want) => {
    expect(reduce(initialState(), { type: 'set_collision_tolerance', percent }).collisionTolerance).toBe(want);
  });

  it('a detail band view is rounded into 1..5 and the same pair again turns it off', () => {
    const s = reduce(initialState(), { type: 'toggle_detail_eq_view', id: 'deq', band: 9 });
    expect(s.detailEqView).toEqual({ id: 'deq', band: 5 });
    expect(reduce(s, { type: 'toggle_detail_eq_view', id: 'deq', band: 5 }).detailEqView).toBeNull();
  });

  it('a depth view flavour alone toggles red over the depth view', () => {
    const s = run(initialState(), { type: 'toggle_depth_view', flavor: 'red' });
    expect([s.depthView, s.maskRed]).toEqual([true, true]);
    expect(run(s, { type: 'toggle_depth_view', flavor: 'red' }).maskRed).toBe(false);
  });
});
