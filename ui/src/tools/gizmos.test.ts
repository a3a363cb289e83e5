import { describe, expect, it } from 'vitest';
import { alongAxis, linearDrag, linearZone, radialDrag, radialUnits, radialZone, type Radial } from './MaskGizmos';

const circle: Radial = { cx: 0.5, cy: 0.5, radius: 0.25, feather: 0.3, aspect: 1, rotation: 0 };

describe('radial gizmo zones', () => {
  it.each([
    // pointer (frame pixels of a 400 x 400 frame), zone
    [[200, 200], 'move'],
    [[300, 200], 'aspect'],
    [[200 + 100 * Math.SQRT1_2, 200 + 100 * Math.SQRT1_2], 'uniform'],
    [[270, 200], 'feather'],
    [[380, 200], 'rotate'],
    [[200 + 2.5 * 100, 200], null],
  ])('at %j the zone is %s', ([x, y], want) => {
    const { q, a } = radialUnits(circle, 400, 400, x, y);
    expect(radialZone(circle, q, a)).toBe(want);
  });

  it('a press far outside the shape (q of 2.4 or more) starts no drag', () => {
    const { q, a } = radialUnits(circle, 400, 400, 200 + 240, 200);
    expect(q).toBeCloseTo(2.4, 9);
    expect(radialZone(circle, q, a)).toBeNull();
  });

  it.each([
    ['uniform', 2, 45, { radius: 0.5 }],
    ['aspect', 2, 0, { aspect: 4 }],
    ['aspect', 2, 90, { aspect: 0.25 }],
    ['feather', 0.4, 0, { feather: 0.6 }],
  ] as const)('a %s drag to q %s (at %s°) gives %j', (zone, q, a, want) => {
    expect(radialDrag(zone, circle, q, a, 0, false, { x: 0, y: 0 })).toEqual(want);
  });

  it('a rotation snaps to 10° with Shift and wraps into [-180, 180)', () => {
    expect(radialDrag('rotate', circle, 1.5, 0, 34, true, { x: 0, y: 0 })).toEqual({ rotation: 30 });
    expect(radialDrag('rotate', { ...circle, rotation: 170 }, 1.5, 0, 15, false, { x: 0, y: 0 })).toEqual({ rotation: -175 });
  });
});

describe('linear gizmo', () => {
  // Across a 1000-pixel frame: the centre at (0.5, 0.5), start at x 0.375, end at x 0.625.
  const l = { angle: 0, position: 0.5, span: 0.25 };
  it.each([
    [[0.5, 0.5], 'move'],
    [[0.625, 0.505], 'end'],
    [[0.375, 0.495], 'start'],
    [[0.375, 0.9], 'span'],
    [[0.2, 0.2], 'place'],
  ])('at %j the zone is %s', ([x, y], want) => {
    expect(linearZone(l, x, y, 1000, 1000)).toBe(want);
  });

  it('a drag away from the handles draws the gradient from the press to the pointer, full at the start', () => {
    const placed = linearDrag('place', l, 0.5, 0.8, [0.5, 0.2]);
    expect(placed.angle).toBe(90);
    expect(placed.position).toBeCloseTo(0.5, 12);
    expect(placed.span).toBeCloseTo(0.6, 12);
    // Up the frame instead: the other way round.
    expect(linearDrag('place', l, 0.3, 0.1, [0.3, 0.5]).angle).toBe(-90);
    // Too short to have a direction: nothing changes.
    expect(linearDrag('place', l, 0.501, 0.5, [0.5, 0.5])).toEqual({});
  });

  it('the centre handle moves it; an end handle turns and stretches it about the other end', () => {
    expect(alongAxis({ ...l, angle: 90 }, 0.9, 0.7)).toBeCloseTo(0.7, 12);
    expect(linearDrag('move', l, 0.3, 0.9)).toEqual({ position: 0.3 });
    const turned = linearDrag('end', l, 0.375, 0.75);
    expect(turned.angle).toBe(90);
    expect(turned.span).toBeCloseTo(0.25, 12);
    // The start stays where it was: its place along the new axis is position - span / 2.
    const start = 0.5 + (turned.position! - turned.span! / 2 - 0.5) * Math.sin(Math.PI / 2);
    expect(start).toBeCloseTo(0.5, 12);
    const stretched = linearDrag('start', l, 0.125, 0.5);
    expect([stretched.angle, stretched.span]).toEqual([0, 0.5]);
    expect(stretched.position).toBeCloseTo(0.375, 12);
    expect(linearDrag('span', l, 0.7, 0.1).span).toBeCloseTo(0.4, 12);
  });
});
