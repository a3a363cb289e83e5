// Edge cases of the black-and-white film and filter tables and of the curve editor's geometry:
// grain presets under push and pull, the infrared view rule, the CMY face turning, point adding,
// dragging and hit testing.
import { describe, expect, it } from 'vitest';
import { blackWhiteFace, filmGrainPreset, infraredCurve, infraredGuessReset, infraredView } from './bwTables';
import { initialState } from '../store/initial';
import { reduce } from '../store/pipeline';
import type { Action } from '../store/state';
import { addCurvePointAt, curveValueAt, dragPoint, hitPoint, turnCurve, unturnEdit, type ChannelCurve, type Pt } from './curveMath';
import type { GraphNode } from '../graph/model';

describe('film grain presets', () => {
  it.each([
    ['trix', 5, 33, 47, 'standard'],
    ['trix', 0, 24, 38, 'standard'],
    ['hp5', -2, 12, 23, 'standard'],
    ['hie', 2, 44, 55, 'coarse'],
    ['fp4', -9, 6, 14, 'fine'],
  ] as const)('%s at development %d gives intensity %d and size %d', (film, dev, intensity, size, pattern) => {
    const preset = filmGrainPreset(film, dev)!;
    expect(preset.values.intensity).toBe(intensity);
    expect(preset.values.size).toBe(size);
    expect(preset.pattern).toBe(pattern);
    expect(preset.values.red_gain).toBe(100);
    expect(preset.values.color_grain).toBe(0);
  });

  it('knows no unknown film', () => {
    expect(filmGrainPreset('velvia', 0)).toBeNull();
  });
});

describe('infrared', () => {
  it.each([
    ['r72', 'hp5', false],
    ['w25', 'hie', true],
    ['r85', '', true],
    ['r85', null, true],
    ['w25', null, false],
    [null, 'rolleiir', true],
  ] as const)('filter %s with film %s shows the infrared view: %s', (filter, film, shown) => {
    expect(infraredView(filter, film)).toBe(shown);
  });

  it('resets the guess: the four material dials to the Wood-effect values and the curve cleared, Neutral kept', () => {
    const start = initialState();
    const s0 = { ...start, nodes: [...start.nodes, { id: 'bw', type: 'tervix.black_white', params: { amount: 100, neutral: 10 }, textParams: {} }] };
    const bw = s0.nodes.find((n) => n.type === 'tervix.black_white');
    const edits: Action[] = [
      { type: 'set_params', id: bw!.id, values: { ir_foliage: 1, ir_sky: -1, ir_water: 0.5, ir_skin: 2, neutral: 25 } },
      { type: 'set_text_param', id: bw!.id, param: 'ir_curve', value: '[{"x":100,"y":1}]' },
      infraredGuessReset(bw!.id),
    ];
    const after = edits.reduce(reduce, s0).nodes.find((n) => n.id === bw!.id)!;
    expect(after.params).toMatchObject({ ir_foliage: 2.4, ir_sky: -2.5, ir_water: -0.8, ir_skin: 0.6, neutral: 25 });
    expect(after.textParams?.ir_curve ?? '').toBe('');
  });

  it('builds its response from the sliders, each falling back to its default', () => {
    const curve = infraredCurve({ ir_skin: 1, ir_sky: Number.NaN });
    expect(curve.map((p) => p.x)).toEqual([20, 60, 110, 150, 190, 230, 270, 320]);
    expect(curve[0].y).toBe(1);
    expect(curve[1].y).toBeCloseTo(0.4 * 1 + 0.2 * 2.4, 9);
    expect(curve[5].y).toBe(-2.5);
    expect(curve[6].y).toBeCloseTo(-2, 9);
    expect(curve[7].y).toBe(0);
  });

  it('shows the film face only with a black-and-white mix on and a known film on the profile', () => {
    const bw = (amount: number, enabled = true): GraphNode => ({ id: 'bw', type: 'tervix.black_white', name: 'B&W', x: 0, y: 0, enabled, params: { amount } }) as GraphNode;
    const profile = (film: string, enabled = true): GraphNode => ({ id: 'tp', type: 'tervix.tone_profile', name: 'TP', x: 0, y: 0, enabled, textParams: { film } }) as GraphNode;
    expect(blackWhiteFace([bw(100), profile('trix')], false)).toBe('film');
    expect(blackWhiteFace([bw(0), profile('trix')], false)).toBe('exposure');
    expect(blackWhiteFace([bw(100, false), profile('trix')], false)).toBe('exposure');
    expect(blackWhiteFace([bw(100), profile('trix', false)], false)).toBe('exposure');
    expect(blackWhiteFace([bw(100), profile('trix', false)], true)).toBe('film');
    expect(blackWhiteFace([bw(100), profile('velvia')], true)).toBe('exposure');
  });
});

describe('curve editor geometry', () => {
  const identity: Pt[] = [
    [0, 0],
    [1, 1],
  ];

  it('draws a two-point smooth curve as a straight line', () => {
    for (const x of [0.1, 0.37, 0.5, 0.9]) expect(curveValueAt([[0, 0.2], [1, 0.8]], 'smooth', undefined, undefined, x)).toBeCloseTo(0.2 + 0.6 * x, 9);
  });

  it.each([
    ['first point keeps x 0', 0, 0.3, 0.4, [0, 0.4]],
    ['last point keeps x 1', 2, 0.2, 1.3, [1, 1]],
    ['inner point stays 0.01 from its right neighbour', 1, 0.999, 0.5, [0.99, 0.5]],
    ['inner point stays 0.01 from its left neighbour', 1, -4, -1, [0.01, 0]],
  ] as const)('dragging: %s', (_name, index, x, y, expected) => {
    const moved = dragPoint([[0, 0], [0.5, 0.5], [1, 1]], index, x, y);
    expect(moved[index][0]).toBeCloseTo(expected[0], 12);
    expect(moved[index][1]).toBeCloseTo(expected[1], 12);
  });

  it('adds a point on the curve, clamped inside the ends, unless an inner point lies within 0.01', () => {
    const three: Pt[] = [[0, 0], [0.5, 0.7], [1, 1]];
    expect(addCurvePointAt(three, true, 0.505)).toBeNull();
    const added = addCurvePointAt(identity, true, 0.25)!;
    expect(added.points).toEqual([[0, 0], [0.25, 0.25], [1, 1]]);
    expect(added.at).toBe(1);
    expect(addCurvePointAt(identity, true, 1.5)!.points[1][0]).toBe(0.99);
    expect(addCurvePointAt(identity, true, -1)!.points[1][0]).toBe(0.01);
    const withTangents = addCurvePointAt(three, true, 0.75, [1, 1, 1])!;
    expect(withTangents.tangents).toEqual([1, 1, (1 - 0.7) / 0.5, 1]);
  });

  it('hits the nearest point only within reach and when not crowded', () => {
    const pts: Pt[] = [[0, 0], [0.5, 0.5], [1, 1]];
    expect(hitPoint(pts, 136 + 5, 75, 272, 150)).toBe(1);
    expect(hitPoint(pts, 136 + 20, 75, 272, 150)).toBe(-1);
    const crowded: Pt[] = [[0, 0], [0.5, 0.5], [0.52, 0.5], [1, 1]];
    // 2.7 px from the point at 0.5, whose neighbour is 5.44 px away: not precise enough.
    expect(hitPoint(crowded, 136 + 2.7, 75, 272, 150)).toBe(-1);
    expect(hitPoint(crowded, 136, 75, 272, 150)).toBe(1);
  });

  it('turns a curve about the centre and back for the CMY face', () => {
    const curve: ChannelCurve = { points: [[0, 0.1], [0.3, 0.5], [1, 0.9]], tangents: [1, 2, 3], handles: [null, { l: [-0.1, 0], r: [0.2, 0.1], broken: true }, null] };
    const turned = turnCurve(curve);
    expect(turned.points[0][0]).toBeCloseTo(0, 12);
    expect(turned.points[1][0]).toBeCloseTo(0.7, 12);
    expect(turned.tangents).toEqual([3, 2, 1]);
    expect(turned.handles![1]).toEqual({ l: [-0.2, -0.1], r: [0.1, -0], broken: true });
    const back = turnCurve(turned);
    back.points.forEach((p, i) => {
      expect(p[0]).toBeCloseTo(curve.points[i][0], 12);
      expect(p[1]).toBeCloseTo(curve.points[i][1], 12);
    });
  });

  it('on the CMY face raising the C curve lowers the stored R curve, and unmoved points keep their stored values', () => {
    const stored: ChannelCurve = { points: [[0, 0], [0.3, 0.3], [0.6, 0.6], [1, 1]] };
    const shown = turnCurve(stored);
    const edited: ChannelCurve = { points: shown.points.map((p, i) => (i === 1 ? ([p[0], p[1] + 0.2] as Pt) : p)) };
    const next = unturnEdit(edited, shown, stored);
    // Shown point 1 is stored point 2 (x 0.6).
    expect(next.points[2][0]).toBeCloseTo(0.6, 12);
    expect(next.points[2][1]).toBeCloseTo(0.4, 12);
    expect(curveValueAt(next.points, 'smooth', undefined, undefined, 0.6)).toBeLessThan(curveValueAt(stored.points, 'smooth', undefined, undefined, 0.6));
    expect(next.points[0]).toBe(stored.points[0]);
    expect(next.points[1]).toBe(stored.points[1]);
    expect(next.points[3]).toBe(stored.points[3]);
  });
});
