import { describe, expect, it } from 'vitest';
import { CHROMA_BINS, chromaHistogramOf, oklchChroma } from './chromaHistogram';

type Rgb = [number, number, number];

/** A picture of `width` × `height` filled by `at(x, y)`. */
function picture(width: number, height: number, at: (x: number, y: number) => Rgb): Uint8ClampedArray {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const [r, g, b] = at(x, y);
      data.set([r, g, b, 255], (y * width + x) * 4);
    }
  }
  return data;
}

/** The bins that hold anything, as {bin: share}. */
function filled(bins: number[]): Record<number, number> {
  return Object.fromEntries(bins.flatMap((v, i) => (v > 0 ? [[i, Number(v.toFixed(4))]] : [])));
}

const GREY: Rgb = [128, 128, 128];
const RED: Rgb = [255, 0, 0];

describe('OkLCh chroma', () => {
  const cases: Array<[string, Rgb, number]> = [
    ['white', [1, 1, 1], 0],
    ['black', [0, 0, 0], 0],
    ['linear red', [1, 0, 0], 0.2577],
    ['linear blue', [0, 0, 1], 0.3132],
  ];
  it.each(cases)('%s -> %s', (_name, [r, g, b], chroma) => {
    expect(oklchChroma(r, g, b)).toBeCloseTo(chroma, 4);
  });
});

describe('chromaHistogramOf', () => {
  const cases: Array<[string, Uint8ClampedArray, number, number, number, Record<number, number>]> = [
    ['a grey picture sits in the first bin', picture(8, 8, () => GREY), 8, 8, 50, { 0: 1 }],
    ['pure red, unsmoothed', picture(4, 4, () => RED), 4, 4, 0, { 257: 1 }],
    ['half red, half grey, unsmoothed', picture(10, 10, (x) => (x < 5 ? RED : GREY)), 10, 10, 0, { 0: 0.5, 257: 0.5 }],
    // 2 % of 100 pixels at smoothing 100 is a radius of 2: a red pixel blurred with 4 grey columns
    // (linear 0.2, 0.17, 0.17) has chroma 0.062, lower than its own
    // 0.258, so that counts; grey pixels keep their own chroma of 0.
    ['one red column among grey, smoothed', picture(100, 100, (x) => (x === 50 ? RED : GREY)), 100, 100, 100, { 0: 0.99, 62: 0.01 }],
  ];
  it.each(cases)('%s', (_name, data, width, height, smoothing, expected) => {
    const bins = chromaHistogramOf(data, width, height, smoothing);
    expect(bins).toHaveLength(CHROMA_BINS);
    expect(filled(bins)).toEqual(expected);
    expect(bins.reduce((a, b) => a + b, 0)).toBeCloseTo(1, 9);
  });

  it('smoothing never raises a pixel\'s chroma', () => {
    const stripes = picture(60, 40, (x) => (x % 2 === 0 ? RED : [0, 0, 255]));
    const sharp = chromaHistogramOf(stripes, 60, 40, 0);
    const smooth = chromaHistogramOf(stripes, 60, 40, 100);
    const mean = (bins: number[]) => bins.reduce((sum, share, i) => sum + share * i, 0);
    expect(mean(smooth)).toBeLessThanOrEqual(mean(sharp));
  });

  it('answers an empty list for an empty or short picture', () => {
    expect(chromaHistogramOf(new Uint8ClampedArray(0), 0, 0)).toEqual([]);
    expect(chromaHistogramOf(new Uint8ClampedArray(12), 2, 2)).toEqual([]);
  });
});
