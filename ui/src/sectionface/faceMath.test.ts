// The colour wheel's and the dropdown's decisions.
import { describe, expect, it } from 'vitest';
import { listKey, lumAt, lumKey, opensUpward, typeaheadTarget, typed, wheelKey, wheelMarker, wheelPick, type MenuOption, listMinWidth, listPlacement, visibleArea } from './faceMath';

describe('colour wheel', () => {
  it.each([
    [0, 100, 92, 50, 0, 100],
    [90, 100, 50, 92, 90, 100],
    [0, -50, 29, 50, -180, 50],
    [170, -200, 50 + 42 * Math.cos((10 * Math.PI) / 180), 50 - 42 * Math.sin((10 * Math.PI) / 180), -10, 100],
  ])('hue %d sat %d puts the marker at (%d, %d)', (hue, sat, x, y, h, strength) => {
    const m = wheelMarker(hue, sat);
    expect(m.x).toBeCloseTo(x, 6);
    expect(m.y).toBeCloseTo(y, 6);
    expect(m.hue).toBe(h);
    expect(m.strength).toBe(strength);
  });

  it('a press at the centre sets sat 0 and hue 0; at the rim or beyond sat 100', () => {
    expect(wheelPick(0, 0, 86)).toEqual({ hue: 0, sat: 0 });
    expect(wheelPick(0, 0.42 * 86, 86)).toEqual({ hue: 90, sat: 100 });
    expect(wheelPick(-100, 0, 86)).toEqual({ hue: 180, sat: 100 });
    expect(wheelPick(0.21 * 86, -0.21 * 86 * Math.sqrt(3), 86)).toEqual({ hue: -60, sat: 100 });
    expect(wheelPick(0.21 * 86, 0, 86)).toEqual({ hue: 0, sat: 50 });
  });

  it.each([
    ['ArrowRight', 178, 40, { hue: -177, sat: 40 }],
    ['ArrowLeft', 0, 40, { hue: -5, sat: 40 }],
    ['ArrowUp', 10, 98, { hue: 10, sat: 100 }],
    ['ArrowDown', 10, 3, { hue: 10, sat: 0 }],
    // A negative saturation shows opposite its hue: the keys move on from where the marker is.
    ['ArrowRight', 10, -40, { hue: -165, sat: 40 }],
    ['ArrowUp', 10, -40, { hue: -170, sat: 45 }],
    ['x', 10, 3, null],
  ] as const)('key %s from hue %d sat %d', (key, hue, sat, want) => {
    expect(wheelKey(key, hue, sat)).toEqual(want);
  });

  it('steps the luminance bar by 2 and jumps to its ends', () => {
    expect([lumKey('ArrowRight', 99), lumKey('ArrowLeft', -10), lumKey('Home', 5), lumKey('End', 5), lumKey('a', 5)]).toEqual([100, -12, -100, 100, null]);
    expect([lumAt(0), lumAt(0.5), lumAt(1.4)]).toEqual([-100, 0, 100]);
  });
});

describe('dropdown', () => {
  const options: MenuOption[] = [
    { id: 'hp5', label: 'HP5 Plus' },
    { id: 'trix', label: 'Tri-X 400' },
    { id: 'tmax', label: 'T-Max 400' },
    { id: 'off', label: 'Tungsten', disabled: true },
    { id: 'ortho', label: 'Ortho Plus' },
  ];

  it('typing "tt" behaves as typing "t": the next match after the focused one, wrapping', () => {
    const first = typed(null, 'T', 0);
    const second = typed(first, 't', 100);
    expect(second.prefix).toBe('tt');
    expect(typeaheadTarget(options, 1, second.prefix)).toBe(2);
    expect(typeaheadTarget(options, 2, 't')).toBe(1);
    expect(typeaheadTarget(options, 0, 't-')).toBe(2);
    expect(typeaheadTarget(options, 0, 'tu')).toBe(0);
    expect(typed(second, 'o', 800).prefix).toBe('o');
  });

  it('opens upward only when the room below is short and above is larger', () => {
    expect(opensUpward(100, 300, 4)).toBe(false);
    expect(opensUpward(100, 300, 5)).toBe(true);
    expect(opensUpward(50, 40, 6)).toBe(false);
    expect(opensUpward(100, 300, 6, 90)).toBe(false);
  });

  it('moves the focus with the list keys, held to the ends', () => {
    expect([listKey('ArrowDown', 4, 5), listKey('ArrowUp', 0, 5), listKey('Home', 3, 5), listKey('End', 0, 5), listKey('a', 0, 5)]).toEqual([4, 0, 0, 4, null]);
  });
});

describe('where the list opens', () => {
  const win = { width: 800, height: 600 };
  it('measures the room within the clipping ancestors', () => {
    expect(visibleArea(win, [])).toEqual({ left: 0, top: 0, right: 800, bottom: 600 });
    expect(visibleArea(win, [{ left: 100, top: 50, right: 420, bottom: 900 }, { left: 0, top: 80, right: 400, bottom: 500 }])).toEqual({ left: 100, top: 80, right: 400, bottom: 500 });
  });

  it.each([
    ['room below', { left: 10, top: 100, right: 110, bottom: 120 }, { left: 0, top: 0, right: 800, bottom: 600 }, 5, undefined, false, false],
    ['short below inside a panel', { left: 10, top: 300, right: 110, bottom: 320 }, { left: 0, top: 0, right: 800, bottom: 360 }, 5, undefined, true, false],
    ['short below but shorter above', { left: 10, top: 20, right: 110, bottom: 40 }, { left: 0, top: 0, right: 800, bottom: 100 }, 5, undefined, false, false],
    ['measured list fits below', { left: 10, top: 300, right: 110, bottom: 320 }, { left: 0, top: 0, right: 800, bottom: 360 }, 5, 30, false, false],
    ['past the right edge', { left: 700, top: 100, right: 790, bottom: 120 }, { left: 0, top: 0, right: 800, bottom: 600 }, 3, undefined, false, true],
  ] as const)('%s', (_what, button, area, count, measured, up, alignRight) => {
    expect(listPlacement(button, area, count, 108, measured)).toEqual({ up, alignRight });
  });

  it('is at least 108 wide, or as wide as a button with reserved labels', () => {
    expect(listMinWidth(undefined, null)).toBe(108);
    expect(listMinWidth(160, null)).toBe(160);
    expect(listMinWidth(160, 90)).toBe(90);
  });
});
