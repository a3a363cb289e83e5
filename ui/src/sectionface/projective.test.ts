import { describe, expect, it } from 'vitest';
import { applyProjective, invertProjective, localScaleTurn, rectToQuad } from './projective';

const unit = { x: 0, y: 0, w: 1, h: 1 };
const close = (p: readonly number[], q: readonly number[]) => p.forEach((v, i) => expect(v).toBeCloseTo(q[i], 9));

describe('projective maps', () => {
  it.each([
    ['a box', [[0.2, 0.1], [0.6, 0.1], [0.6, 0.5], [0.2, 0.5]]],
    ['a turned square', [[0.5, 0], [1, 0.5], [0.5, 1], [0, 0.5]]],
    ['a keystone', [[0.3, 0.2], [0.7, 0.2], [0.9, 0.8], [0.1, 0.8]]],
  ] as const)('takes the unit square onto %s, corner for corner, and back', (_name, quad) => {
    const p = rectToQuad(unit, quad)!;
    [[0, 0], [1, 0], [1, 1], [0, 1]].forEach(([x, y], i) => close(applyProjective(p, x, y), quad[i]));
    const inv = invertProjective(p)!;
    close(applyProjective(inv, ...applyProjective(p, 0.3, 0.7)), [0.3, 0.7]);
  });

  it('has no map from a flat rectangle, and no way back from a quad with three corners in a line', () => {
    expect(rectToQuad({ x: 0, y: 0, w: 1, h: 0 }, [[0, 0], [1, 0], [1, 1], [0, 1]])).toBeNull();
    expect(rectToQuad(unit, [[0, 0], [1, 0]])).toBeNull();
    expect(invertProjective(rectToQuad(unit, [[0, 0], [0.5, 0], [1, 0], [0, 1]])!)).toBeNull();
  });

  it('answers (-1, -1) on the horizon', () => {
    expect(applyProjective([1, 0, 0, 0, 1, 0, 1, 0], -1, 0.5)).toEqual([-1, -1]);
  });

  it('reads the local scale and turn of a placed, turned box', () => {
    // The unit square placed at half size, turned a quarter: its x axis points down.
    const p = rectToQuad(unit, [[0.75, 0.25], [0.75, 0.75], [0.25, 0.75], [0.25, 0.25]])!;
    const { scale, turn } = localScaleTurn(p, 0.5, 0.5, 1, 1);
    expect(scale).toBeCloseTo(0.5, 6);
    expect(turn).toBeCloseTo(90, 6);
  });
});
