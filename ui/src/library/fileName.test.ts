import { describe, expect, it } from 'vitest';
import { distinguishingEnd } from './fileName';

describe('the end of a file name that stays in view', () => {
  it('keeps the frame number and the extension, else the last letters', () => {
    const cases: Array<[string, string]> = [
      ['street_1.jpg', '1.jpg'],
      ['street_12.jpg', '12.jpg'],
      ['DSC_0123.NEF', '0123.NEF'],
      ['IMG_20240101_123456.jpg', '123456.jpg'],
      ['portrait.jpg', 'ait.jpg'],
      ['a_gradient_768.png', '768.png'],
      ['noextension', 'ion'],
      ['.hidden', 'den'],
      ['ab.c', 'ab.c'],
    ];
    for (const [name, end] of cases) {
      expect(distinguishingEnd(name), name).toBe(end);
      expect(name.endsWith(distinguishingEnd(name)), name).toBe(true);
    }
  });
});
