import { describe, expect, it } from 'vitest';
import {
  defaultDisplay,
  fieldCommit,
  fieldDragValue,
  mergeWheel,
  niceStep,
  placeAtPoint,
  resizeCursor,
  sliderKeyValue,
  sliderValueAt,
  snapToStep,
  wheelAction,
} from './controls';

describe('nice step', () => {
  it.each([
    [0, 100, 5],
    [-2, 2, 0.2],
    [0, 1, 0.05],
    [0, 30, 2],
    [0, 300, 20],
    [0, 140, 5],
    [0, 160, 10],
    [5, 5, 1],
    [0, 16000, 1000],
  ])('of %s..%s is %s', (lo, hi, step) => {
    expect(niceStep(lo, hi)).toBeCloseTo(step, 12);
  });
});

describe('slider', () => {
  it('with Shift snaps 0..100 to multiples of 5 and -2..2 to multiples of 0.2', () => {
    expect(sliderValueAt(0.37, { lo: 0, hi: 100 }, true)).toBe(35);
    expect(sliderValueAt(0.385, { lo: 0, hi: 100 }, true)).toBe(40);
    expect(sliderValueAt(0.63, { lo: -2, hi: 2 }, true)).toBeCloseTo(0.6, 12);
    expect(sliderValueAt(0.63, { lo: -2, hi: 2 }, false)).toBeCloseTo(0.52, 12);
  });

  it('with a step snaps to it, rounded to its decimals and held in range', () => {
    expect(sliderValueAt(0.333, { lo: 0, hi: 1, step: 0.01 }, false)).toBe(0.33);
    expect(sliderValueAt(2, { lo: 0, hi: 1, step: 0.25 }, false)).toBe(1);
    expect(snapToStep(0.1 + 0.2, 0.1, 0, 1)).toBe(0.3);
  });

  it.each([
    ['Home', 40, false, 0],
    ['End', 40, false, 100],
    ['ArrowRight', 40, false, 41],
    ['ArrowUp', 40, false, 41],
    ['ArrowLeft', 40, false, 39],
    ['ArrowDown', 40, true, 35],
    ['ArrowRight', 99.5, false, 100],
    ['a', 40, false, null],
  ])('key %s from %s (Shift %s) gives %s on 0..100 without a step', (key, value, shift, want) => {
    expect(sliderKeyValue(key as string, value as number, { lo: 0, hi: 100 }, shift as boolean)).toBe(want);
  });

  it('steps by its own step when it has one', () => {
    expect(sliderKeyValue('ArrowRight', 0.1, { lo: 0, hi: 1, step: 0.05 }, false)).toBe(0.15);
  });
});

describe('number field', () => {
  it.each([
    ['1,500', { lo: 0, hi: 1000 }, { value: 1000 }],
    ['-3', { lo: -5, hi: 5 }, { value: -3 }],
    ['\u22122.5', { lo: -5, hi: 5 }, { value: -2.5 }],
    ['50', { lo: 0, hi: 1, scale: 100 }, { value: 0.5 }],
    ['', { lo: 0, hi: 1 }, { empty: true }],
    ['any', { lo: 1, hi: 10, placeholder: 'any' }, { empty: true }],
    ['abc', { lo: 0, hi: 1 }, null],
  ])('"%s" with %j commits %j', (text, options, want) => {
    expect(fieldCommit(text, options)).toEqual(want);
  });

  it('a drag of 25 pixels at step 1 from 0 gives 3; a 2-pixel move is not a drag', () => {
    expect(fieldDragValue(0, 25, 1, -100, 100)).toBe(3);
    expect(fieldDragValue(0, 2, 1, -100, 100)).toBeNull();
    expect(fieldDragValue(0, -40, 0.1, -1, 1)).toBeCloseTo(-0.4, 12);
  });

  it.each([
    ['exposure', 0.62, undefined, '+0.62'],
    ['exposure', -0.5, undefined, '\u22120.50'],
    ['exposure', -0.001, undefined, '+0.00'],
    ['temperature', 6503.4, undefined, '6503'],
    ['crop_w', 0.5, undefined, '0.50'],
    ['spot_min_size', 3.25, undefined, '3.3'],
    ['angle', -1.25, undefined, '\u22121.3°'],
    ['opacity', 80.4, undefined, '80'],
    ['amount', 0.25, [0, 1] as const, '0.25'],
    ['contrast', 12, [-100, 100] as const, '+12'],
    ['contrast', -3, [-100, 100] as const, '\u22123'],
    ['contrast', 0, [-100, 100] as const, '+0'],
  ])('%s %s (range %j) reads "%s"', (param, value, range, want) => {
    expect(defaultDisplay(param, value, range)).toBe(want);
  });
});

describe('canvas wheel', () => {
  const wheel = (over: Partial<Parameters<typeof wheelAction>[0]>) => ({ deltaX: 0, deltaY: 0, shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, ...over });
  const pc = { mac: false };

  it('zooms about the pointer by exp(-delta × rate), halved with Alt, reversed when inverted', () => {
    expect(wheelAction(wheel({ deltaY: 100 }), pc)).toEqual({ kind: 'zoom', factor: Math.exp(-0.15) });
    expect(wheelAction(wheel({ deltaY: 100, altKey: true }), pc)).toEqual({ kind: 'zoom', factor: Math.exp(-0.075) });
    expect(wheelAction(wheel({ deltaY: 100 }), { mac: false, invertZoom: true })).toEqual({ kind: 'zoom', factor: Math.exp(0.15) });
  });

  it('pans sideways with Shift on a mouse, diagonally on a trackpad, vertically with Ctrl', () => {
    expect(wheelAction(wheel({ deltaY: 30, shiftKey: true }), pc)).toEqual({ kind: 'pan', dx: -30, dy: 0 });
    expect(wheelAction(wheel({ deltaX: 4, deltaY: 30, shiftKey: true }), pc)).toEqual({ kind: 'pan', dx: -4, dy: -30 });
    expect(wheelAction(wheel({ deltaY: 30, ctrlKey: true }), pc)).toEqual({ kind: 'pan', dx: 0, dy: -30 });
    expect(wheelAction(wheel({ deltaY: 30, metaKey: true }), { mac: true })).toEqual({ kind: 'pan', dx: 0, dy: -30 });
  });

  it('rotates with Alt and Shift or Alt and Ctrl, by the step; a zero delta does nothing', () => {
    expect(wheelAction(wheel({ deltaY: 5, altKey: true, shiftKey: true }), pc)).toEqual({ kind: 'rotate', degrees: 2 });
    expect(wheelAction(wheel({ deltaY: 5, altKey: true, ctrlKey: true }), { mac: false, rotationStep: 3 })).toEqual({ kind: 'rotate', degrees: -3 });
    expect(wheelAction(wheel({ deltaY: -5, superKey: true, shiftKey: true } as never), { mac: false, superKey: true })).toEqual({ kind: 'rotate', degrees: -2 });
    expect(wheelAction(wheel({}), pc)).toBeNull();
  });

  it('merges one frame of events: pans and rotations add, zooms multiply', () => {
    const merged = mergeWheel([
      { kind: 'pan', dx: 1, dy: 2 },
      { kind: 'pan', dx: 3, dy: -1 },
      { kind: 'zoom', factor: 2 },
      { kind: 'zoom', factor: 1.5 },
      { kind: 'rotate', degrees: 2 },
      null,
    ]);
    expect(merged).toEqual({ zoom: 3, dx: 4, dy: 1, rotate: 2 });
  });
});

describe('placement and cursors', () => {
  it('keeps a pop-up 6 pixels inside the window', () => {
    expect(placeAtPoint(100, 100, 170, 200, 1000, 800)).toEqual({ left: 100, top: 100 });
    expect(placeAtPoint(950, 700, 170, 200, 1000, 800)).toEqual({ left: 780, top: 500 });
    expect(placeAtPoint(100, 700, 170, 900, 1000, 800)).toEqual({ left: 100, top: 6 });
  });

  it.each([
    [0, 'ew-resize'],
    [170, 'ew-resize'],
    [45, 'nwse-resize'],
    [90, 'ns-resize'],
    [-90, 'ns-resize'],
    [135, 'nesw-resize'],
  ])('an edge at %s° takes %s', (angle, cursor) => {
    expect(resizeCursor(angle)).toBe(cursor);
  });
});
