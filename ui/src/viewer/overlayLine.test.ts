// The overlay line style on the stage: the colour as a triple and the thickness under the scale.
import { describe, expect, it } from 'vitest';
import { autoColorOver, lineStyleVars } from './overlayLine';

describe('overlay line style', () => {
  it.each<[string, number, number, Record<string, string>]>([
    ['#ff8000', 2, 1, { '--line-rgb': '255, 128, 0', '--line-w': '2' }],
    ['#ff8000', 2, 4, { '--line-rgb': '255, 128, 0', '--line-w': '0.5' }],
    ['#000000', 0, 1, { '--line-rgb': '0, 0, 0', '--line-w': '0.5' }],
    ['not a colour', Number.NaN, 2, { '--line-rgb': '255, 255, 255', '--line-w': '0.5' }],
  ])('%s at %d px under scale %d', (color, width, scale, want) => expect(lineStyleVars(color, width, scale)).toEqual(want));

  it('without a picture the automatic colour is the light grey', () => {
    expect(autoColorOver(null)).toBe('#ebebeb');
  });
});
