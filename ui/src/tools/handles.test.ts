import { describe, expect, it } from 'vitest';
import { insidePicture, keptInside, movedBox, ringStep, straightenedAngle, toPicture, turnBetween } from './handles';

const rad = (deg: number) => (deg * Math.PI) / 180;

describe('straighten', () => {
  it('a line of 5 pixels leaves the angle unchanged', () => {
    expect(straightenedAngle(10, 10, 14, 13, 0, 2)).toBeNull();
  });

  it.each([
    // line angle on screen, view rotation, current angle, new angle
    [5, 0, 0, -5],
    [-5, 0, 0, 5],
    [95, 0, 0, -5],
    [-88, 0, 1, -1],
    [10, 10, 3, 3],
    [30, 0, -30, -45],
  ])('a line at %s° (view turned %s°) from %s° gives %s°', (lineDeg, view, current, want) => {
    const got = straightenedAngle(0, 0, 200 * Math.cos(rad(lineDeg)), 200 * Math.sin(rad(lineDeg)), view, current);
    expect(got ?? current).toBeCloseTo(want, 2);
  });
});

describe('crop ring', () => {
  it('a large turn stops at ±45, and Shift gives whole degrees', () => {
    let running = 0;
    let angle = 0;
    for (let i = 0; i < 40; i += 1) ({ running, angle } = ringStep(running, 3.37, false, true));
    expect([running, angle]).toEqual([45, 45]);
    ({ running, angle } = ringStep(0, -12.345, false, true));
    expect(angle).toBe(-12);
    ({ running, angle } = ringStep(-44, -50, false, false));
    expect(angle).toBe(-45);
  });

  it('Alt turns a tenth as far; the turn wraps across the back', () => {
    expect(ringStep(0, 10, true, false).angle).toBe(1);
    expect(turnBetween(170, -170)).toBe(20);
    expect(turnBetween(-170, 170)).toBe(-20);
  });
});

describe('pointer to picture', () => {
  it('undoes the view rotation and the zoom about the centre', () => {
    const pose = { cx: 100, cy: 100, w: 200, h: 100, zoom: 2, rotation: 90 };
    // Turned a quarter, the picture's right edge points down on screen.
    const p = toPicture(pose, 100, 300);
    expect([p.x, p.y].map((v) => +v.toFixed(9))).toEqual([1, 0.5]);
  });
});

describe('keeping the crop inside', () => {
  it('a move stops at the frame edge', () => {
    expect(movedBox({ x: 0.5, y: 0.5, w: 0.4, h: 0.4 }, 0.5, -1)).toEqual({ x: 0.6, y: 0, w: 0.4, h: 0.4 });
  });

  it('a box grown into an empty corner of a turned picture is scaled back just enough', () => {
    const start = { x: 0.3, y: 0.3, w: 0.4, h: 0.4 };
    const next = { x: 0, y: 0, w: 1, h: 1 };
    const kept = keptInside(start, next, 10, 1.5);
    expect(insidePicture(kept, 10, 1.5)).toBe(true);
    expect(kept.w).toBeGreaterThan(0.4);
    expect(insidePicture({ x: kept.x - 0.01, y: kept.y - 0.01, w: kept.w + 0.02, h: kept.h + 0.02 }, 10, 1.5)).toBe(false);
  });
});
