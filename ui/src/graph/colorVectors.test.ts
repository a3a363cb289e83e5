// The shared colour vectors of tests/data/color/color_vectors.json (checked by the engine's
// Oklab transform too): OkLCh of sRGB colours, the colour wheel's hue mapping and the fixed bands.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { FIXED_BANDS, linearToOklch, oklchToSrgb8, perceptualToWheel, srgb8ToOklch, srgbToLinear, wheelToPerceptual } from './colorMath';

const FILE = fileURLToPath(new URL('../../../tests/data/color/color_vectors.json', import.meta.url));
const vectors = JSON.parse(readFileSync(FILE, 'utf8')) as {
  oklab: Array<{ srgb8: [number, number, number]; linear: [number, number, number]; oklab: [number, number, number]; oklch: [number, number, number] }>;
  wheel: Array<[number, number]>;
  fixed_bands: Array<{ id: string; center: number }>;
};

const hueGap = (a: number, b: number) => Math.abs(((b - a + 540) % 360) - 180);

describe('shared colour vectors', () => {
  it.each(vectors.oklab.map((v) => [v.srgb8.join(' '), v] as const))('sRGB %s decodes and reads as its OkLCh', (_name, v) => {
    v.srgb8.forEach((c, k) => expect(srgbToLinear(c)).toBeCloseTo(v.linear[k], 12));
    const got = linearToOklch(...v.linear);
    expect(got.l).toBeCloseTo(v.oklch[0], 9);
    expect(got.c).toBeCloseTo(v.oklch[1], 9);
    if (v.oklch[1] > 1e-4) expect(hueGap(got.h, v.oklch[2])).toBeLessThan(1e-6);
    expect(srgb8ToOklch(...v.srgb8).c).toBeCloseTo(v.oklch[1], 9);
  });

  it.each(vectors.oklab.filter((v) => v.srgb8.some((c) => c > 0 && c < 255)).map((v) => [v.srgb8.join(' '), v] as const))('OkLCh of sRGB %s encodes back to it', (_name, v) => {
    expect(oklchToSrgb8(...v.oklch)).toEqual(v.srgb8);
  });

  it.each(vectors.wheel)('wheel hue %s shows band hue %s, and back', (wheel, hue) => {
    expect(hueGap(wheelToPerceptual(wheel), hue)).toBeLessThan(1e-9);
    expect(hueGap(perceptualToWheel(hue), wheel)).toBeLessThan(1e-6);
  });

  it('the fixed bands sit where the engine reads them', () => {
    expect(FIXED_BANDS.map((b) => ({ id: b.id, center: b.center }))).toEqual(vectors.fixed_bands);
  });
});
