// The View depth button of a layer's depth mask, driven through the real store: from each stand of
// the viewer, the hint it shows and where a click or an Alt-click takes the views.
import { describe, expect, it } from 'vitest';
import { run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import type { AppState } from '../../store';
import { depthViewClick, depthViewHint, depthViewStand, maskEyeActions, maskEyeHint } from './depthView';
import { previewMaskNode } from '../../backend/wrappers/previewArgs';
import type { EditorState } from '../../backend/call';

useFinishSlots();

const MASK = 'art_m_art_b1';
const base = run(
  initialState(),
  { type: 'art_add_layer', kind: 'paint' },
  { type: 'art_add_mask', id: 'art_b1', kind: 'brush' },
  { type: 'set_param', id: MASK, param: 'depth_on', value: 1 },
);
const views = (s: AppState) => ({ maskView: s.maskView, maskRed: s.maskRed, depthView: s.depthView });
const click = (s: AppState, mask: string | null, alt = false) => run(s, depthViewClick(s, mask, alt));

describe('View depth on a layer mask', () => {
  const shownRed = { ...base, maskView: MASK, maskRed: true, depthView: false };
  const shownBw = { ...base, maskView: MASK, maskRed: false, depthView: false };
  const covered = { ...base, maskView: MASK, maskRed: true, depthView: true };
  const hidden = { ...base, maskView: null, maskRed: true, depthView: false };
  const hiddenBw = { ...base, maskView: null, maskRed: false, depthView: false };

  it.each([
    ['the mask shown in red', shownRed, MASK, "This layer's mask shows in red, depth mask applied; click to see the depth map over it, Alt-click for black/white"],
    ['the mask shown black and white', shownBw, MASK, "This layer's mask shows in black/white, depth mask applied; click to see the depth map over it, Alt-click for red"],
    [
      'the depth map over the mask',
      covered,
      MASK,
      "Showing the depth map over this layer's mask: its mask view stays on, hidden while View depth is. Turn View depth off to see the mask, depth mask applied",
    ],
    ['a mask not shown, red', hidden, MASK, "Show the depth map as a red tint over the photograph; Alt-click shows this layer's mask in red, depth mask applied"],
    ['a mask not shown, black and white', hiddenBw, MASK, "Show the depth map as black/white, white near; Alt-click shows this layer's mask in red, depth mask applied"],
    ['no mask', hiddenBw, null, 'Show the depth map as black/white, white near, flipping with Invert Depth; Alt-click switches black/white and the red overlay'],
  ])('%s', (_what, s, mask, hint) => {
    expect(depthViewHint(s, mask, 'Alt')).toBe(hint);
  });

  it('a click over the shown mask lays the depth map over it, and a second click shows the mask again', () => {
    const over = click(shownRed, MASK);
    expect(views(over)).toEqual({ maskView: MASK, maskRed: true, depthView: true });
    expect(depthViewStand(over, MASK)).toBe('depth-over-mask');
    expect(views(click(over, MASK))).toEqual({ maskView: MASK, maskRed: true, depthView: false });
  });

  it('Alt-click flips the shown mask between red and black and white', () => {
    expect(views(click(shownRed, MASK, true))).toEqual({ maskView: MASK, maskRed: false, depthView: false });
    expect(views(click(shownBw, MASK, true))).toEqual({ maskView: MASK, maskRed: true, depthView: false });
  });

  it('from a mask not shown: a click shows the depth map alone, Alt-click shows the mask in red', () => {
    expect(views(click(hiddenBw, MASK))).toEqual({ maskView: null, maskRed: false, depthView: true });
    expect(views(click(hiddenBw, MASK, true))).toEqual({ maskView: MASK, maskRed: true, depthView: false });
  });

  it('without a mask Alt-click shows the depth map in the other flavour', () => {
    expect(views(click(hidden, null, true))).toEqual({ maskView: null, maskRed: false, depthView: true });
  });
});

describe("a layer's mask eye", () => {
  const two = run(base, { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_mask', id: 'art_b2', kind: 'brush' }, { type: 'set_panel_tab', tab: 'layers' });
  const eye = (s: AppState, layer: string, mask: string) => run(s, ...maskEyeActions(s, layer, mask));
  const shown = (s: AppState) => previewMaskNode(s as unknown as EditorState);

  it.each([
    ['the active layer', 'art_b2', 'art_m_art_b2'],
    ['a layer below the active one', 'art_b1', MASK],
  ])('on %s shows its mask in the viewer, and a second click hides it', (_name, layer, mask) => {
    expect(two.artActive).toBe('art_b2');
    const on = eye(two, layer, mask);
    expect([on.artActive, on.maskView, shown(on)]).toEqual([layer, mask, mask]);
    expect(maskEyeHint(on, mask)).toBe("Hide this layer's mask: the viewer shows the photograph again");
    const off = eye(on, layer, mask);
    expect([off.maskView, shown(off)]).toEqual([null, null]);
    expect(maskEyeHint(off, mask)).toBe("Show this layer's mask in the viewer, over the photograph");
  });

  it("moves from one layer's mask to another's, switching the other views off", () => {
    const zones = run(eye(two, 'art_b1', MASK), { type: 'toggle_zones_view' });
    expect(zones.maskView).toBe(null);
    const moved = eye(eye(two, 'art_b1', MASK), 'art_b2', 'art_m_art_b2');
    expect([moved.artActive, moved.maskView, shown(moved)]).toEqual(['art_b2', 'art_m_art_b2', 'art_m_art_b2']);
    expect(eye(zones, 'art_b1', MASK).zonesView).toBe(false);
  });
});
