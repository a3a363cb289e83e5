import { describe, expect, it } from 'vitest';
import { evalCurve } from '../graph/curves';
import { hueWeight, separateHues } from './separate';

const color = (hue: number, grey: number, chroma = 0.12, lightness = 0.6) => ({ hue, chroma, lightness, grey });

describe('hue-curve separation', () => {
  it('refuses a neutral colour and two colours of one hue', () => {
    expect(separateHues(color(30, 0.5, 0.001), color(200, 0.5), [])).toBe('neutral');
    expect(separateHues(color(30, 0.5), color(40, 0.5), [])).toBe('same-hue');
    expect(separateHues(color(355, 0.5), color(5, 0.5), [])).toBe('same-hue');
    expect(hueWeight(color(0, 0, 0.5, 0.5))).toBe(1);
  });

  it('pushes the brighter grey up and the other down half a stop, from a flat curve', () => {
    const c = separateHues(color(30, 0.6), color(200, 0.5), []) as Array<{ x: number; y: number }>;
    expect(c.find((p) => p.x === 30)?.y).toBe(0.5);
    expect(c.find((p) => p.x === 200)?.y).toBe(-0.5);
    // The six flat points stay (none lies within 10 degrees); they hold the rest of the curve.
    expect(c.map((p) => p.x)).toEqual([0, 30, 60, 120, 180, 200, 240, 300]);
    expect(c.map((p) => p.x)).toEqual([...c.map((p) => p.x)].sort((a, b) => a - b));
    expect(evalCurve(c, 30, { period: 360 }) - evalCurve(c, 200, { period: 360 })).toBeCloseTo(1, 5);
  });

  it('adds anchors 40 degrees out where no point lies within 25', () => {
    const c = separateHues(color(30, 0.6), color(200, 0.5), [{ x: 100, y: 0.2 }, { x: 280, y: 0.2 }]) as Array<{ x: number; y: number }>;
    expect(c.map((p) => p.x)).toEqual([30, 70, 100, 160, 200, 240, 280, 350]);
    expect(c.find((p) => p.x === 70)?.y).toBeCloseTo(evalCurve([{ x: 100, y: 0.2 }, { x: 280, y: 0.2 }], 70, { period: 360 }), 4);
  });

  it('starts from the current curve and holds the values at 2 stops', () => {
    const current = [{ x: 30, y: 1.8 }, { x: 180, y: 0 }];
    const c = separateHues(color(32, 0.7), color(250, 0.2), current) as Array<{ x: number; y: number }>;
    expect(c.find((p) => Math.abs(p.x - 32) < 1e-9)?.y).toBe(2);
    expect(c.some((p) => p.x === 30)).toBe(false);
  });
});
