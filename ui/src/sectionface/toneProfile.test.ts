import { describe, expect, it } from 'vitest';
import { chooserValue, readToneCurve, savedProfiles, startingCurve, viewResponse, writeToneCurve, toneCurvePoints, withToneCurvePoints } from './toneProfile';

const curve = (o: Record<string, unknown>) => JSON.stringify({ name: 'T', points: [[-2, 0.1], [0, 0.45], [2, 0.9]], ...o });

describe('reading a stored tone curve', () => {
  it.each([
    ['one point', curve({ points: [[0, 0.5]] })],
    ['an unknown interpolation', curve({ interp: 'cubic' })],
    ['two points 0.00005 apart', curve({ points: [[0, 0.4], [0.00005, 0.5]] })],
    ['stops beyond 24', curve({ points: [[-25, 0], [0, 0.5]] })],
    ['more than 1,024 points', curve({ points: Array.from({ length: 1025 }, (_, i) => [i / 100, 0.5]) })],
    ['a point that is not a pair', curve({ points: [[0, 0.1], [1, 'x']] })],
    ['a name that is not text', curve({ name: 3 })],
    ['tangents of another length', curve({ interp: 'tangent', tangents: [1, 1] })],
    ['a handle that is not a pair', curve({ interp: 'tangent', handles: [null, { l: [1] }, null] })],
    ['not JSON', '{"points": ['],
    ['a list', '[[0, 0], [1, 1]]'],
    ['no text', undefined],
  ])('%s is unreadable', (_, text) => expect(readToneCurve(text)).toBeNull());

  it('clamps display values, sorts by stops and keeps tangents with their points', () => {
    const c = readToneCurve(curve({ interp: 'tangent', points: [[2, 1.4], [-2, -0.2], [0, 0.5]], tangents: [0.1, 0.2, 0.3] }))!;
    expect(c.points).toEqual([[-2, 0], [0, 0.5], [2, 1]]);
    expect(c.tangents).toEqual([0.2, 0.3, 0.1]);
    expect(readToneCurve(curve({})))!.toMatchObject({ interp: 'smooth', name: 'T' });
  });

  it('never throws on random text and values', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const atoms = ['{', '}', '[', ']', ',', ':', '"points"', '"interp"', '"tangent"', '"handles"', '"tangents"', 'null', '1e400', '-0.5', '2', '"x"', 'true', '{"l":[1,2]}'];
    for (let i = 0; i < 2000; i += 1) {
      const text = Array.from({ length: 1 + Math.floor(rand() * 30) }, () => atoms[Math.floor(rand() * atoms.length)]).join('');
      expect(() => readToneCurve(text)).not.toThrow();
    }
  });
});

describe('the starting curve and the chooser', () => {
  it('starts from ten points on the sRGB response bent into an S', () => {
    const c = startingCurve();
    expect(c.name).toBe('Custom');
    expect(c.points).toHaveLength(10);
    // n + (n²(3 - 2n) - n) x 0.34 at n = 0.4614, the encoding of 0.18.
    expect(c.points[6]).toEqual([0, 0.4548]);
    expect(c.points[9][1]).toBe(1);
    expect(readToneCurve(writeToneCurve(c))).toEqual(c);
  });

  it('shows a saved profile whose curve the node holds, else custom', () => {
    const saved = savedProfiles([{ path: '/p/Warm.tervixprofile', curve: curve({}) }, { path: 7 }, { path: '/p/bad.tervixprofile', curve: '{' }]);
    expect(saved.map((p) => p.file)).toEqual(['Warm']);
    expect(chooserValue('custom', curve({}), saved)).toBe('profile:/p/Warm.tervixprofile');
    expect(chooserValue('custom', curve({ points: [[-2, 0.1], [0, 0.46], [2, 0.9]] }), saved)).toBe('custom');
    expect(chooserValue('film', curve({}), saved)).toBe('film');
  });
});

describe('the view transform response', () => {
  it.each([
    ['sigmoid', 0.18, 0, 100, 0.5],
    ['sigmoid', 0.18 * 4, -2, 100, 0.5],
    ['sigmoid', 0, 0, 100, 0],
    ['aces', 1e6, 0, 100, 1],
    ['filmic', 0.18 * 2 ** 6, 0, 100, 1],
  ])('%s of %f at %f EV', (mode, x, ev, contrast, want) => expect(viewResponse(mode, x, ev, contrast, 6)).toBeCloseTo(want, 3));
});

describe('tangent handles of a custom curve as the editor edits them', () => {
  const tangentCurve = readToneCurve(JSON.stringify({ name: 'T', interp: 'tangent', points: [[-4, 0.1], [0, 0.46], [2, 0.9]], handles: [null, { l: [-0.5, -0.1], r: [0.5, 0.1], broken: true }, null] }))!;
  it('keeps each handle with its point when a point is added before it', () => {
    const pts = [...toneCurvePoints(tangentCurve), { x: -2, y: 0.3 }].sort((a, b) => a.x - b.x);
    const back = readToneCurve(writeToneCurve(withToneCurvePoints(tangentCurve, pts)))!;
    expect(back.points.map((p) => p[0])).toEqual([-4, -2, 0, 2]);
    expect(back.handles).toEqual([null, null, { l: [-0.5, -0.1], r: [0.5, 0.1], broken: true }, null]);
  });
  it('writes no handles once none is set, and keeps the name and interpolation', () => {
    const bare = withToneCurvePoints(tangentCurve, toneCurvePoints(tangentCurve).map((p) => ({ x: p.x, y: p.y })));
    expect(bare.handles).toBeUndefined();
    expect([bare.name, bare.interp]).toEqual(['T', 'tangent']);
  });
});
