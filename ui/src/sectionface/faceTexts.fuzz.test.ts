// Fuzzing the readers of the depth, optics and chart faces' texts and answers: seeded random JSON
// (wrong types, non-finite numbers, deep nesting, long lists) and mangled good records. No reader
// throws, each list stays within its bound, and every number it hands on is finite.
import { describe, expect, it } from 'vitest';
import { readChartDefs, readFitReport, readPalette, readPlacement, readQuad, PATCHES_MAX } from './checkerMath';
import { LIGHTS_MAX, readLightList, readSpots, readSpotsOff, readStops, SPOTS_MAX, STOPS_MAX } from './opticsMath';

/** A small seeded generator (mulberry32). */
function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const KEYS = ['kind', 'power', 'strength', 'x', 'y', 'color', 'size', 'pos', 'alpha', 'mid', 'on', 'flare', 'mean_de', 'patches', 'index', 'de', 'nudged', 'excluded', 'id', 'name', 'rows', 'cols', 'lab', 'rgb', 'chart', 'neutral', 'cone', 'elevation'];
const ATOMS: unknown[] = [0, -1, 1e308, -1e308, 0.5, 100, 2 ** 53, 'point', 'spot', '#ffffff', 'blue', '', '3', true, false, null, [], {}];

function value(r: () => number, depth: number): unknown {
  const pick = r();
  if (depth > 4 || pick < 0.45) return ATOMS[Math.floor(r() * ATOMS.length)];
  if (pick < 0.75) return Array.from({ length: Math.floor(r() * 6) }, () => value(r, depth + 1));
  return Object.fromEntries(Array.from({ length: Math.floor(r() * 6) }, () => [KEYS[Math.floor(r() * KEYS.length)], value(r, depth + 1)]));
}

/** A text: random JSON, JSON with 1e999 spliced in, a long list, a deep nest, or a cut text. */
function text(r: () => number): string {
  const v = JSON.stringify(value(r, 0)) ?? 'null';
  switch (Math.floor(r() * 6)) {
    case 0:
      return v.replace(/\d+(\.\d+)?/, '1e999');
    case 1:
      return JSON.stringify(Array.from({ length: 300 }, () => value(r, 3)));
    case 2:
      return '['.repeat(5000) + ']'.repeat(5000);
    case 3:
      return v.slice(0, Math.floor(r() * v.length));
    default:
      return v;
  }
}

const allFinite = (v: unknown): boolean => {
  if (typeof v === 'number') return Number.isFinite(v);
  if (Array.isArray(v)) return v.every(allFinite);
  if (typeof v === 'object' && v !== null) return Object.values(v).every(allFinite);
  return true;
};

describe('the face readers under random input', () => {
  it('never throw, stay bounded and hand on finite numbers', () => {
    const r = rng(110);
    for (let i = 0; i < 1500; i++) {
      const t = text(r);
      let parsed: unknown = null;
      try {
        parsed = JSON.parse(t);
      } catch {
        parsed = t;
      }
      const lights = readLightList(t);
      expect(lights === null || lights.length <= LIGHTS_MAX).toBe(true);
      expect(allFinite(lights)).toBe(true);
      const spots = readSpots(t);
      expect(spots.length).toBeLessThanOrEqual(SPOTS_MAX);
      expect(allFinite(spots) && allFinite(readSpots(parsed))).toBe(true);
      expect(readSpotsOff(t).length).toBeLessThanOrEqual(SPOTS_MAX);
      const stops = readStops(t);
      expect(stops.length).toBeLessThanOrEqual(STOPS_MAX);
      expect(allFinite(stops)).toBe(true);
      expect(readQuad(t)).toHaveLength(4);
      const placement = readPlacement(t);
      expect(placement.excluded.length).toBeLessThanOrEqual(PATCHES_MAX);
      expect(allFinite(placement)).toBe(true);
      const fit = readFitReport(t);
      expect(fit === null || (fit.patches.length <= PATCHES_MAX && allFinite(fit))).toBe(true);
      expect(allFinite(readChartDefs(parsed))).toBe(true);
      expect(allFinite(readPalette(parsed))).toBe(true);
    }
  });

  it('keep the good entries of a mangled list', () => {
    const r = rng(7);
    for (let i = 0; i < 200; i++) {
      const junk = Array.from({ length: 5 }, () => value(r, 2));
      const good = { kind: 'point', power: 30, px: 0.3, py: 0.4 };
      const lights = readLightList(JSON.stringify([...junk, good]))!;
      expect(lights.some((l) => l.kind === 'point' && l.strength === 30 && l.px === 0.3)).toBe(true);
    }
  });
});
