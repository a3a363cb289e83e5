// What a layer's settings offer, on stacks built through the real store: which layers have
// settings to open, a Curves layer's curve edited through its editor's gesture, and the depth
// mask on a layer that has no mask yet.
import { describe, expect, it } from 'vitest';
import { art, layers, run, useFinishSlots } from '../../store/finish/finish.testkit';
import { initialState } from '../../store/initial';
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
