// Curves render as drawn: the shared vectors in tests/data/curves/ hold channel curves (as the
// curve editor stores them) and point-list curves (Tone Equalizer, Recolor) with their values at
// sample inputs. The pages' evaluators must give these values, and the back end's curve test
// (tests/engine/curve_vectors_test.cpp) checks its curves operation and point-list evaluator
// against the same file. A missing file is written; TERVIX_UPDATE_GOLDEN=1 rewrites it.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { evalCurve, type CurvePoint } from '../graph/curves';
import { curveValueAt, type CurveMode, type Handle, type Pt } from './curveMath';

const FILE = fileURLToPath(new URL('../../../tests/data/curves/vectors.json', import.meta.url));
const TOLERANCE = 1e-6;

interface EditorCase {
  name: string;
  interp: CurveMode;
  points: Pt[];
  tangents?: number[];
  handles?: Array<Handle | null>;
}

interface KnotCase {
  name: string;
  points: CurvePoint[];
  period?: number;
  xs: number[];
}

const unit = [-0.1, 0, 0.03, 0.1, 0.17, 0.25, 0.33, 0.4, 0.5, 0.55, 0.62, 0.7, 0.75, 0.8, 0.88, 0.95, 0.99, 1, 1.1];

const EDITOR: EditorCase[] = [
  { name: 'identity', interp: 'smooth', points: [[0, 0], [1, 1]] },
  { name: 'two points, smooth, a straight line', interp: 'smooth', points: [[0, 0.2], [1, 0.8]] },
  { name: 's-curve, smooth', interp: 'smooth', points: [[0, 0], [0.25, 0.15], [0.5, 0.5], [0.75, 0.85], [1, 1]] },
  { name: 's-curve, linear', interp: 'linear', points: [[0, 0], [0.25, 0.15], [0.5, 0.5], [0.75, 0.85], [1, 1]] },
  { name: 'inner points only: slope-1 continuation, clamped', interp: 'smooth', points: [[0.2, 0.1], [0.6, 0.7], [0.9, 0.8]] },
  { name: 'steep rise: monotone tangents scaled', interp: 'smooth', points: [[0, 0], [0.1, 0.9], [0.2, 0.95], [1, 1]] },
  { name: 'flat run: flat tangents', interp: 'smooth', points: [[0, 0.3], [0.3, 0.3], [0.6, 0.8], [1, 0.8]] },
  { name: 'falling and rising: zero tangent at the turn', interp: 'smooth', points: [[0, 0.6], [0.4, 0.2], [1, 0.9]] },
  { name: 'stored tangents', interp: 'tangent', points: [[0, 0], [0.5, 0.6], [1, 1]], tangents: [2, 0.5, 2] },
  { name: 'tangent mode without tangents: automatic', interp: 'tangent', points: [[0, 0], [0.3, 0.5], [1, 1]] },
  {
    name: 'handles',
    interp: 'tangent',
    points: [[0, 0], [0.4, 0.7], [1, 1]],
    handles: [null, { l: [-0.1, -0.05], r: [0.2, 0.02] }, null],
  },
  {
    name: 'handles longer than their segment, and a tiny one',
    interp: 'tangent',
    points: [[0, 0.1], [0.3, 0.4], [0.7, 0.5], [1, 0.9]],
    handles: [{ r: [0.5, 0.6] }, { l: [-0.4, -0.1], r: [0.00001, 0.00002] }, { l: [-0.2, 0.1] }, null],
  },
];

const stops = [-7, -6, -5.5, -4, -3.2, -2, -1.1, 0, 0.4, 1, 2.3, 3, 4];

const KNOTS: KnotCase[] = [
  { name: 'open shadows', points: [{ x: -6, y: 0.9 }, { x: -4, y: 0.8 }, { x: -2, y: 0.45 }, { x: 0, y: 0.1 }, { x: 3, y: 0 }], xs: stops },
  {
    name: 'handles on both sides',
    points: [{ x: -6, y: 0 }, { x: -2, y: 0.5, r: [1, 0.3] }, { x: 1, y: -0.4, l: [-0.8, 0.1] }, { x: 3, y: 0 }],
    xs: stops,
  },
  { name: 'one point', points: [{ x: 1, y: 0.25 }], xs: [-3, 1, 5] },
  { name: 'no points', points: [], xs: [-1, 0, 1] },
  {
    name: 'short and overlong handles',
    points: [{ x: 0, y: 0, r: [0.00001, 0.5] }, { x: 1, y: 1, l: [-3, -1] }, { x: 2, y: 0 }],
    xs: [0, 0.1, 0.3, 0.5, 0.8, 1, 1.5, 2],
  },
  {
    name: 'hue curve, periodic',
    points: [{ x: 0, y: 10 }, { x: 60, y: -20 }, { x: 200, y: 15 }],
    period: 360,
    xs: [-10, 0, 30, 60, 130, 200, 280, 340, 359, 360, 370, 725],
  },
];

const round = (v: number) => Number(v.toPrecision(9));

function build() {
  return {
    comment:
      'Shared curve vectors: "editor" cases are channel curves as the curve editor stores them (interp, points, optional tangents and handles), evaluated as the curves operation renders them and clamped to 0..1; "knots" are point-list curves (x, y, optional l and r handles), periodic ones evaluated over three copies of their points. Samples are [x, value].',
    editor: EDITOR.map((c) => ({ ...c, samples: unit.map((x) => [x, round(curveValueAt(c.points, c.interp, c.tangents, c.handles, x))]) })),
    knots: KNOTS.map(({ xs, ...c }) => ({ ...c, samples: xs.map((x) => [x, round(evalCurve(c.points, x, { period: c.period }))]) })),
  };
}

const vectors = build();
if (!existsSync(FILE) || process.env.TERVIX_UPDATE_GOLDEN === '1') {
  mkdirSync(path.dirname(FILE), { recursive: true });
  const block = (cases: unknown[]) => cases.map((c) => `    ${JSON.stringify(c)}`).join(',\n');
  writeFileSync(FILE, `{\n  "comment": ${JSON.stringify(vectors.comment)},\n  "editor": [\n${block(vectors.editor)}\n  ],\n  "knots": [\n${block(vectors.knots)}\n  ]\n}\n`);
}
const stored = JSON.parse(readFileSync(FILE, 'utf8')) as ReturnType<typeof build>;

describe('the shared curve vectors', () => {
  it('hold every case of the pages', () => {
    expect(stored.editor.map((c) => c.name)).toEqual(EDITOR.map((c) => c.name));
    expect(stored.knots.map((c) => c.name)).toEqual(KNOTS.map((c) => c.name));
  });

  it.each(stored.editor.map((c) => [c.name, c] as const))('editor curve "%s" evaluates to the stored samples', (_name, c) => {
    for (const [x, y] of c.samples as Array<[number, number]>) {
      expect(Math.abs(curveValueAt(c.points as Pt[], c.interp as CurveMode, c.tangents, c.handles as Handle[] | undefined, x) - y)).toBeLessThan(TOLERANCE);
    }
  });

  it.each(stored.knots.map((c) => [c.name, c] as const))('point-list curve "%s" evaluates to the stored samples', (_name, c) => {
    for (const [x, y] of c.samples as Array<[number, number]>) {
      expect(Math.abs(evalCurve(c.points as CurvePoint[], x, { period: c.period }) - y)).toBeLessThan(TOLERANCE);
    }
  });

  it('keeps the telling values: identity, a straight two-point smooth curve, flat ends of a point list, the wrap of a hue curve', () => {
    const at = (name: string, x: number) => (stored.editor.find((c) => c.name === name)!.samples as Array<[number, number]>).find((s) => s[0] === x)![1];
    expect(at('identity', 0.33)).toBeCloseTo(0.33, 6);
    expect(at('two points, smooth, a straight line', 0.5)).toBeCloseTo(0.5, 6);
    expect(at('inner points only: slope-1 continuation, clamped', 1.1)).toBe(1);
    expect(at('inner points only: slope-1 continuation, clamped', 0)).toBe(0);
    const knot = (name: string, x: number) => (stored.knots.find((c) => c.name === name)!.samples as Array<[number, number]>).find((s) => s[0] === x)![1];
    expect(knot('open shadows', -7)).toBe(0.9);
    expect(knot('open shadows', 4)).toBe(0);
    expect(knot('one point', 5)).toBe(0.25);
    expect(knot('no points', 0)).toBe(0);
    // 359° lies between the 200° point and the copy of the 0° point at 360°.
    const v359 = knot('hue curve, periodic', 359);
    expect(v359).toBeGreaterThan(9);
    expect(v359).toBeLessThan(10.5);
    const hue = [{ x: 0, y: 10 }, { x: 60, y: -20 }, { x: 200, y: 15 }];
    expect(knot('hue curve, periodic', 370)).toBeCloseTo(evalCurve(hue, 10, { period: 360 }), 6);
    expect(knot('hue curve, periodic', 725)).toBeCloseTo(evalCurve(hue, 5, { period: 360 }), 6);
  });
});
