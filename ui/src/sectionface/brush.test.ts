// The brush model: typed fields and their spans, tip rasters, thinning and dab spacing, and what
// each tool's finished stroke writes through the real store (clone and heal refusals, aligned
// cloning, dodge and burn with Alt).
import { describe, expect, it } from 'vitest';
import type { AppState } from '../store';
import { layers, run, useFinishSlots } from '../store/finish/finish.testkit';
import { initialState } from '../store/initial';
import { stampAction } from '../store/ids';
import { reduce } from '../store/pipeline';
import { dabCentres, dabsBetween, dabStep, hardnessFromSoftness, noSourceText, percentTyped, pushThinned, radiusShown, radiusTyped, strokeResult, thinStep, tipKey, tipRaster, tipSize, type Point } from './brush';

useFinishSlots();

describe('typed brush fields', () => {
  it.each([
    ['10', 0.05],
    ['1', 0.005],
    ['60', 0.3],
    ['61', null],
    ['0.5', null],
    ['abc', null],
    ['', null],
  ])('radius field %j sets %s', (text, radius) => expect(radiusTyped(text)).toBe(radius));

  it('shows the radius times 200, whole', () => expect(radiusShown(0.0525)).toBe('11'));

  it('softness 30 is hardness 0.7', () => {
    expect(hardnessFromSoftness(percentTyped('30', 0, 1)!)).toBe(0.7);
    expect(percentTyped('101', 0, 1)).toBeNull();
    expect(percentTyped('0', 0.01, 1)).toBeNull();
  });
});

describe('tip rasters', () => {
  it.each([
    [1, 8],
    [96, 96],
    [5000, 2048],
    [Number.NaN, 8],
  ])('a tip asked at %d is fetched at %d', (asked, size) => expect(tipSize(asked)).toBe(size));

  it('reads a whole square by its root, else at the asked size, values held to 0..1', () => {
    const r = tipRaster([0, 0.5, 2, -1], 96)!;
    expect(r.size).toBe(2);
    expect([...r.values]).toEqual([0, 0.5, 1, 0]);
    expect(tipRaster(new Array(10).fill(1), 3)).toBeNull();
  });

  it('keys rasters by every tip setting', () => {
    const t = { tip: 'texture', hardness: 0.8, textureScale: 0.5, textureDepth: 0.6, textureAngle: 0 };
    expect(tipKey(t, 96)).toBe('texture|96|0.8|0.5|0.6|0');
    expect(tipKey({ ...t, textureAngle: 10 }, 96)).not.toBe(tipKey(t, 96));
  });
});

describe('stroke points', () => {
  it('thins points at max(0.0004, radius x 0.25)', () => {
    expect(thinStep(0.0001)).toBe(0.0004);
    expect(thinStep(0.04)).toBe(0.01);
    const pts: Point[] = [];
    const kept = [0, 0.005, 0.011, 0.02].map((x) => pushThinned(pts, [x, 0.5], 0.04));
    expect(kept).toEqual([true, false, true, false]);
    expect(pushThinned(pts, [Number.NaN, 0], 0.04)).toBe(false);
  });

  it('stamps dabs every max(0.5, radius / 2) pixels along the segments', () => {
    const d = dabCentres(
      [
        [0, 0],
        [10, 0],
      ],
      4,
    );
    expect(d.map((p) => p[0])).toEqual([0, 2, 4, 6, 8, 10]);
    expect(dabCentres([[3, 3]], 0.2)).toEqual([[3, 3]]);
  });

  it('stamps the same dabs when the segments arrive one frame at a time', () => {
    const path: Point[] = Array.from({ length: 40 }, (_, i) => [i * 1.3, Math.sin(i / 5) * 4]);
    const whole = dabCentres(path, 6);
    const frames: Point[] = [[path[0][0], path[0][1]]];
    let carry = 0;
    for (let i = 1; i < path.length; i += 1) carry = dabsBetween(path[i - 1], path[i], dabStep(6), carry, frames);
    expect(frames.length).toBe(whole.length);
    frames.forEach((p, i) => {
      expect(p[0]).toBeCloseTo(whole[i][0], 9);
      expect(p[1]).toBeCloseTo(whole[i][1], 9);
    });
    expect(dabCentres([[0, 0], [1, 0]], 0.2).length).toBe(3);
  });
});

describe('stroke results', () => {
  const withLayer = () => run(initialState(), { type: 'art_add_layer', kind: 'paint' });
  const line: Point[] = [
    [0.2, 0.5],
    [0.8, 0.5],
  ];

  it('a clone stroke before any Alt-click is refused and adds nothing', () => {
    const s = withLayer();
    const r = strokeResult(s, 'clone', line, false, 'art_b1');
    expect(r).toEqual({ refused: noSourceText('clone') });
    expect(noSourceText('heal', 'Alt')).toBe('Heal: Alt-click somewhere first to set the source.');
  });

  it('aligned cloning keeps the first offset for a stroke that starts elsewhere', () => {
    let s: AppState = run(withLayer(), { type: 'set_brush_clone_aligned', on: true }, { type: 'set_clone_source', point: [0.1, 0.1] });
    s = { ...s, brushCloneAligned: true };
    const first = strokeResult(s, 'clone', line, false, 'art_b1');
    if (!('actions' in first)) throw new Error('refused');
    for (const a of first.actions) s = reduce(s, a);
    const second = strokeResult(s, 'clone', [[0.6, 0.9], [0.7, 0.9]], false, 'art_b1');
    if (!('actions' in second)) throw new Error('refused');
    for (const a of second.actions) s = reduce(s, a);
    const strokes = layers(s)[0].content.strokes as Array<{ src_dx: number; src_dy: number }>;
    expect(strokes.map((k) => [k.src_dx, k.src_dy])).toEqual([
      [0.1 - 0.2, 0.1 - 0.5],
      [0.1 - 0.2, 0.1 - 0.5],
    ]);
  });

  it('the picked source survives the stamp every dispatched action gets', () => {
    const s = reduce(withLayer(), stampAction({ type: 'set_clone_source', point: [0.25, 0.75] }));
    expect(s.cloneSource).toEqual([0.25, 0.75]);
  });

  it('without aligned cloning each stroke reads from the picked point', () => {
    const s: AppState = { ...run(withLayer(), { type: 'set_clone_source', point: [0.1, 0.1] }), brushCloneAligned: false };
    const r = strokeResult(s, 'heal', [[0.6, 0.9]], false, 'art_b1');
    expect('actions' in r && r.actions[0]).toMatchObject({ type: 'art_add_stroke', stroke: { heal: true } });
    const stroke = ('actions' in r ? r.actions[0].stroke : null) as { src_dx: number; src_dy: number };
    expect([stroke.src_dx, stroke.src_dy]).toEqual([0.1 - 0.6, 0.1 - 0.9]);
  });

  it.each([
    ['paint', false, { color: '#ff0000' }],
    ['paint', true, { erase: true }],
    ['dodge', false, { color: '#ffffff', flow: 0.15 }],
    ['dodge', true, { color: '#000000' }],
    ['burn', false, { color: '#000000' }],
    ['blur', false, { blur: true, blur_strength: 0.08 }],
    ['blend', false, { blend: true }],
  ])('%s (Alt %s) writes %j', (tool, alt, fields) => {
    const s: AppState = { ...withLayer(), paintColor: '#ff0000' };
    const r = strokeResult(s, tool, line, alt, 'art_b1');
    expect('actions' in r && r.actions).toEqual([{ type: 'art_add_stroke', id: 'art_b1', stroke: expect.objectContaining({ ...fields, radius: s.brushRadius, points: [[0.2, 0.5], [0.8, 0.5]] }) }]);
    if (tool === 'paint' && alt) expect(('actions' in r && r.actions[0].stroke) as object).not.toHaveProperty('color');
  });
});
