// What a layer's settings offer, on stacks built through the real store: which layers have
// settings to open, a Curves layer's curve edited through its editor's gesture, and the depth
// mask on a layer that has no mask yet.
import { describe, expect, it } from 'vitest';
import type { GraphNode } from '../../graph/model';
import type { Action } from '../../store';
import { art, layers, run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
import { previewMaskNode } from '../../backend/wrappers/previewArgs';
import type { EditorState } from '../../backend/call';
import type { AppState } from '../../store';
import { ADJUSTMENT_SHOW, hasSettings } from './LayerSettings';

useFinishSlots();

describe('layer settings', () => {
  it.each([
    ['fill', true],
    ['gradient', true],
    ['warp', true],
    ['exposure', true],
    ['curves', true],
    ['color_balance', true],
    ['black_white', true],
    ['invert', false],
  ])('a %s layer has settings to open: %s', (kind, open) => {
    const s = run(initialState(), { type: 'art_add_layer', kind });
    expect(hasSettings(layers(s)[0])).toBe(open);
  });

  it('an effect or a clip gives any layer settings', () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'paint' }, { type: 'art_add_layer', kind: 'invert' }, { type: 'art_clip_layer', id: 'art_b2', clip: true });
    expect(hasSettings(layers(s)[1])).toBe(true);
  });

  it('shows the labelled tracks of each adjustment kind', () => {
    expect(ADJUSTMENT_SHOW.exposure.map(([, label]) => label)).toEqual(['Exposure', 'Luminance', 'Chroma', 'Highlights', 'Shadows', 'Whites', 'Blacks']);
    expect(ADJUSTMENT_SHOW.levels.map(([, label]) => label)).toEqual(['Black point', 'White point', 'Gamma', 'Black falloff', 'White falloff']);
  });

  it("a drag on a Curves layer's editor bends that layer's curve in one undo step", () => {
    const s = run(initialState(), { type: 'art_add_layer', kind: 'curves' });
    const id = layers(s)[0].content.id;
    // The editor opens its gesture under "<node id>.<channel>" and sends the curve on each move.
    const bent = run(
      s,
      { type: 'begin_gesture', key: `${id}.rgb` },
      { type: 'set_curve', id, channel: 'rgb', curve: [[0, 0], [0.5, 0.6], [1, 1]] },
      { type: 'set_curve', id, channel: 'rgb', curve: [[0, 0], [0.5, 0.8], [1, 1]] },
      { type: 'end_gesture' },
    );
    const content = layers(bent)[0].content;
    expect([content.type, content.enabled, content.curves?.rgb]).toEqual(['tervix.curves', true, [[0, 0], [0.5, 0.8], [1, 1]]]);
    expect(bent.nodes.some((n) => n.id === id)).toBe(false);
    expect(bent.undoStack.length - s.undoStack.length).toBe(1);
    expect(layers(run(bent, { type: 'undo' }))[0].content.curves?.rgb).toBeUndefined();
  });

  describe('a Black & White layer', () => {
    const bwLayer = () => {
      const s = run(initialState(), { type: 'art_add_layer', kind: 'black_white' });
      return { s, id: layers(s)[0].content.id };
    };
    const develop = (s: AppState) => s.nodes.find((n) => n.id === 'bw');

    it("a channel moved on its face lands on the layer's node in one undo step, the Develop conversion untouched", () => {
      const { s, id } = bwLayer();
      // The face's tracks open their gesture under "<node id>.<param>" and send each move.
      const moved = run(
        s,
        { type: 'begin_gesture', key: `${id}.red` },
        { type: 'set_param', id, param: 'red', value: 55 },
        { type: 'set_param', id, param: 'red', value: 80 },
        { type: 'end_gesture' },
      );
      expect(layers(moved)[0].content.params?.red).toBe(80);
      expect(develop(moved)).toEqual(develop(s));
      expect(moved.undoStack.length - s.undoStack.length).toBe(1);
      expect(layers(run(moved, { type: 'undo' }))[0].content.params?.red).toBe(30);
    });

    it.each([
      ['the filter menu', { type: 'set_text_param', param: 'filter', value: 'wratten_25' }, (n: GraphNode) => n.textParams?.filter, 'wratten_25'],
      ['the hue curve switch', { type: 'set_param', param: 'hue_curve_on', value: 0 }, (n: GraphNode) => n.params?.hue_curve_on, 0],
      [
        'a separation',
        { type: 'set_params', values: { hue_curve_on: 1 }, text: { hue_curve: '[[30,0.5],[200,-0.5]]' } },
        (n: GraphNode) => [n.params?.hue_curve_on, n.textParams?.hue_curve],
        [1, '[[30,0.5],[200,-0.5]]'],
      ],
    ])("%s writes the layer's node and leaves the Develop conversion as it was", (_name, edit, read, want) => {
      const { s, id } = bwLayer();
      const after = run(s, { ...edit, id } as Action);
      expect(read(layers(after)[0].content)).toEqual(want);
      expect(develop(after)).toEqual(develop(s));
      expect(after.undoStack.length - s.undoStack.length).toBe(1);
    });

    it("the hue pick and the separation armed from the layer's face act on its node; the Develop face's arming moves them back", () => {
      const { s, id } = bwLayer();
      const picking = run(s, { type: 'toggle_bw_pick', id });
      expect([picking.bwPick, picking.bwNode]).toEqual([true, id]);
      // The Develop face arms for its own conversion: the pick moves over rather than switching off.
      const converting = run(picking, { type: 'set_param', id: 'bw', param: 'amount', value: 100 });
      expect([develop(converting)?.type, converting.bwPick]).toEqual(['tervix.black_white', true]);
      const moved = run(converting, { type: 'toggle_bw_pick' });
      expect([moved.bwPick, moved.bwNode]).toEqual([true, 'bw']);
      // Without a Develop conversion to act on, that arming stands down.
      expect(run(picking, { type: 'toggle_bw_pick' }).bwPick).toBe(false);
      expect(run(picking, { type: 'toggle_bw_pick', id }).bwPick).toBe(false);
      const separating = run(s, { type: 'toggle_bw_separate', id });
      expect([separating.bwSeparate, separating.bwNode]).toEqual([{ source: null }, id]);
      expect(run(separating, { type: 'toggle_bw_separate', id }).bwSeparate).toBeNull();
    });

    it('removing the layer disarms the pick aimed at it', () => {
      const { s, id } = bwLayer();
      const picking = run(s, { type: 'toggle_bw_pick', id });
      expect(run(picking, { type: 'art_remove_layer', id: layers(picking)[0].blend.id }).bwPick).toBe(false);
    });

    it("the collision view shows for the layer's conversion while the Develop one is off", () => {
      const { s, id } = bwLayer();
      const mask = (x: AppState) => previewMaskNode(x as unknown as EditorState);
      expect(mask(run(initialState(), { type: 'toggle_collision_view' }))).toBeNull();
      expect(mask(run(s, { type: 'toggle_collision_view' }))).toBe('__collision__');
      expect(mask(run(s, { type: 'toggle_bw_separate', id }))).toBe('__collision__');
    });
  });

  it('a depth mask on a layer without a mask gives it one, with depth on', () => {
    const s = run(
      initialState(),
      { type: 'art_add_layer', kind: 'paint' },
      { type: 'art_add_mask', id: 'art_b1', kind: 'brush' },
      { type: 'set_param', id: 'art_m_art_b1', param: 'depth_on', value: 1 },
    );
    const m = (art(s).groupNodes ?? []).find((n) => n.id === 'art_m_art_b1') ?? s.nodes.find((n) => n.id === 'art_m_art_b1');
    expect([m?.type, m?.params?.depth_on]).toEqual(['tervix.brush_mask', 1]);
  });
});
