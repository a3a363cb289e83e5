import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import { ANGLE_SCRUB, edgeAngleAt, GRID_SCRUB, gridCountAfter, lineAngleAt, lineClip, linePosAt, POINT_SCRUB, scrubDrag, scrubValue, splitMask } from './SplitView';

describe('split clips', () => {
  it('a line at angle 0, position 0.25, not reversed, shows the edit on the right 75%', () => {
    expect(lineClip(0.25, 0, false)).toBe('inset(0 0 0 25%)');
    expect(lineClip(0.25, 0, true)).toBe('inset(0 75% 0 0)');
  });

  it.each([
    [0.5, 90, false, 'polygon(100% 50%, 100% 100%, 0% 100%, 0% 50%)'],
    [0.5, 45, false, 'polygon(100% 0%, 100% 100%, 0% 100%)'],
    [0.5, 180, false, 'polygon(0% 0%, 50% 0%, 50% 100%, 0% 100%)'],
  ])('a line at position %s, angle %s, reversed %s, keeps %s', (pos, angle, reverse, want) => {
    expect(lineClip(pos, angle, reverse).replace(/-?0\.0+\d*e-\d+%/g, '0%')).toBe(want);
  });

  it('the grid is a checkerboard of cells; the radial slice turns from the x axis', () => {
    const split = { ...initialState().split, mode: 'grid', gridX: 4, gridY: 2 };
    expect(splitMask(split)).toMatchObject({ maskSize: '50% 100%' });
    const radial = splitMask({ ...split, mode: 'radial', radialFrom: -22.5, radialTo: 22.5 }) as { maskImage: string };
    expect(radial.maskImage).toBe('conic-gradient(from 67.5deg at 50% 50%, #000 0 45deg, transparent 0)');
  });
});

describe('split scrubbers', () => {
  it('drag only after 3 pixels, at the rule per pixel, held to the range', () => {
    expect(scrubDrag(ANGLE_SCRUB, 10, 2)).toBeNull();
    expect(scrubDrag(ANGLE_SCRUB, 10, 7)).toBe(13.5);
    expect(scrubDrag(ANGLE_SCRUB, 10, 7, true)).toBe(15);
    expect(scrubDrag(ANGLE_SCRUB, 170, 100)).toBe(180);
    expect(scrubDrag(GRID_SCRUB, 3, 48)).toBe(5);
    expect(scrubDrag(GRID_SCRUB, 3, -200)).toBe(1);
    expect(scrubDrag(POINT_SCRUB, 50, -9)).toBe(45.5);
  });

  it('typed values are rounded and clamped', () => {
    expect(scrubValue(GRID_SCRUB, 13.4)).toBe(12);
    expect(scrubValue(ANGLE_SCRUB, 12.26)).toBe(12.5);
    expect(scrubValue(POINT_SCRUB, -3)).toBe(0);
  });
});

describe('split drags', () => {
  it('a press sets the line position along its normal', () => {
    expect(linePosAt(0.25, 0.9, 0)).toBeCloseTo(0.25);
    expect(linePosAt(0.1, 0.8, 90)).toBeCloseTo(0.8);
  });

  it('the rotate handle turns the divider about its centre, Shift snapping to 10 degrees', () => {
    // The handle below the centre of an upright divider keeps it upright; to the right turns it a quarter.
    expect(lineAngleAt(0.5, 0.9, 0.5, 0, 400, 300)).toBeCloseTo(0);
    expect(Math.abs(lineAngleAt(0.9, 0.5, 0.5, 0, 400, 300))).toBeCloseTo(90);
    expect(lineAngleAt(0.6, 0.9, 0.5, 0, 400, 300)).toBeCloseTo(-18.4);
    expect(lineAngleAt(0.6, 0.9, 0.5, 0, 400, 300, true)).toBe(-20);
  });

  it('grid lines add or remove one cell per 48 pixels, 1 to 12', () => {
    expect(gridCountAfter(3, 47)).toBe(4);
    expect(gridCountAfter(3, 100)).toBe(5);
    expect(gridCountAfter(3, -500)).toBe(1);
    expect(gridCountAfter(11, 500)).toBe(12);
  });

  it('a radial edge points at the pointer, Shift snapping to 5 degrees', () => {
    expect(edgeAngleAt(110, 100, 100, 100)).toBe(0);
    expect(edgeAngleAt(100, 110, 100, 100)).toBe(90);
    expect(edgeAngleAt(110, 103, 100, 100, true)).toBe(15);
  });
});
