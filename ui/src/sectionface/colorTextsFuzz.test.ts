// The colour faces' readers of stored texts under random input: seeded random JSON values (deep,
// wide, of every kind) and mangled good texts never throw and always come back bounded, with
// only finite numbers.
import { describe, expect, it } from 'vitest';
import { readBands } from '../graph/colorMath';
import { readRecolorCurves, readSurfaces } from '../graph/curves';
import { readClip, readHistogram, readPairs } from './colorFaces';

/** A small seeded generator (xorshift32). */
function random(seed: number) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) / 4294967296;
  };
}

const KEYS = ['id', 'center', 'hue', 'sat', 'vib', 'lum', 'width', 'wheel', 'name', 'rgb', 'a', 'b', 'h', 'c', 'ev', 'sep', 'x', 'y', 'l', 'r', 'by', 'points', 'range', 'label', 'huelum_sat', 'hue_sat'];
const ATOMS: unknown[] = [0, -1, 1, 0.5, 1e308, -1e308, 360, 720, -45, 'r', 'c1', 'g', 'hue', '', null, true, false, 'NaN'];

function value(next: () => number, depth: number): unknown {
  const k = next();
  if (depth > 5 || k < 0.35) return ATOMS[Math.floor(next() * ATOMS.length)];
  if (k < 0.65) return Array.from({ length: Math.floor(next() * 7) }, () => value(next, depth + 1));
  const out: Record<string, unknown> = {};
  for (let i = Math.floor(next() * 6); i > 0; i -= 1) out[KEYS[Math.floor(next() * KEYS.length)]] = value(next, depth + 1);
  return out;
}

/** A text cut, doubled or with a character changed. */
function mangle(text: string, next: () => number): string {
  const at = Math.floor(next() * Math.max(1, text.length));
  const k = next();
  if (k < 0.3) return text.slice(0, at);
  if (k < 0.6) return text.slice(0, at) + text.slice(at - 1);
  return text.slice(0, at) + '[{"}]:,0e9-'[Math.floor(next() * 11)] + text.slice(at + 1);
}

const GOOD = [
  JSON.stringify([{ id: 'r', sat: -100, wheel: [0.2, 0.1] }, { id: 'c1', center: 200, name: 'Sky', rgb: [1, 2, 3] }]),
  JSON.stringify([{ a: { h: 10, c: 0.1 }, b: { h: 200 }, width: 30, sep: 50 }]),
  JSON.stringify({ huelum_sat: Array.from({ length: 5 }, () => new Array(12).fill(10)) }),
  JSON.stringify({ hue_sat: [{ x: 0, y: 0 }, { x: 200, y: -50, l: [-5, 1] }] }),
];

const allFinite = (v: unknown): boolean => (typeof v === 'number' ? Number.isFinite(v) : Array.isArray(v) ? v.every(allFinite) : typeof v === 'object' && v !== null ? Object.values(v).every(allFinite) : true);

describe('the colour texts under random input', () => {
  it('never throw, stay bounded and hold only finite numbers', () => {
    const next = random(20261220);
    for (let i = 0; i < 3000; i += 1) {
      const text = i % 3 === 0 ? mangle(GOOD[i % GOOD.length], next) : JSON.stringify(value(next, 0));
      const bands = readBands(text);
      expect(bands.length).toBeLessThanOrEqual(10);
      expect(new Set(bands.map((b) => b.id)).size).toBe(bands.length);
      for (const b of bands) {
        expect(b.center >= 0 && b.center < 360).toBe(true);
        if (b.wheel) expect(Math.hypot(...b.wheel)).toBeLessThanOrEqual(1 + 1e-9);
      }
      const pairs = readPairs(text);
      expect(pairs.length).toBeLessThanOrEqual(3);
      for (const p of pairs) expect(p.width >= 5 && p.width <= 90 && Math.abs(p.sep) <= 100).toBe(true);
      const surfaces = readSurfaces(text);
      for (const g of Object.values(surfaces)) expect(g.length === 5 && g.every((row) => row.length === 12)).toBe(true);
      const curves = readRecolorCurves(text);
      const parsed = (() => {
        try {
          return JSON.parse(text) as unknown;
        } catch {
          return null;
        }
      })();
      const clip = readClip(parsed);
      const hist = readHistogram(parsed);
      expect(allFinite([bands, pairs, surfaces, curves, clip, hist])).toBe(true);
    }
  });

  it('a deeply nested text reads as nothing without running out of stack', () => {
    const deep = '['.repeat(5000) + ']'.repeat(5000);
    expect(readBands(deep)).toEqual([]);
    expect(readPairs(deep)).toEqual([]);
    expect(readSurfaces(`{"huelum_sat":${deep}}`)).toEqual({});
  });
});
