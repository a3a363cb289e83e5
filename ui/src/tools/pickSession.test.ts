import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CurvePickSession, HoverThrottle, type CurvePickHost } from './pickSession';
import { curvePickValue, HUE_NEUTRAL_TEXT, huePick, placementMessage, placementReport, wbPickResult } from './PickOverlays';
import type { CurvePoint } from '../graph/curves';
import { wbGains } from '../graph/colorMath';

/** A promise with its resolver, to land an answer when the test says. */
function later<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function host(initial: CurvePoint[]) {
  const box = { points: initial, aimed: true, writes: [] as CurvePoint[][], gestures: [] as string[], logs: [] as string[] };
  const h: CurvePickHost = {
    aimed: () => box.aimed,
    points: () => box.points,
    valueAt: () => 0.1,
    write: (p) => {
      box.points = p;
      box.writes.push(p);
    },
    begin: () => box.gestures.push('begin'),
    end: () => box.gestures.push('end'),
    log: (_, t) => box.logs.push(t),
  };
  return { box, h };
}

const RULE = { prefix: 'Tone EQ pick: ', span: 9, range: [-2, 2] as const, pxPerUnit: 80, message: (x: number, d: boolean) => `Tone EQ pick: ${x} EV${d ? ', point dropped' : ''}` };

describe('a curve picker press', () => {
  it('released before the sample lands writes only the insertion, in one gesture', async () => {
    const { box, h } = host([{ x: -6, y: 0 }, { x: 3, y: 0 }]);
    const s = new CurvePickSession(h, RULE);
    const answer = later<number | null>();
    const done = s.press(100, () => answer.promise);
    s.move(20);
    s.release();
    answer.resolve(-2);
    await done;
    expect(box.writes).toEqual([[{ x: -6, y: 0 }, { x: -2, y: 0.1 }, { x: 3, y: 0 }]]);
    expect(box.gestures).toEqual(['begin', 'end']);
    expect(box.logs).toEqual(['Tone EQ pick: -2 EV, point dropped']);
  });

  it('moves the point a press lands near, by the travel up in pixels per unit, clamped', async () => {
    const { box, h } = host([{ x: -6, y: 0 }, { x: -3, y: 0.5 }, { x: 3, y: 0 }]);
    const s = new CurvePickSession(h, RULE);
    await s.press(100, async () => -3 + 0.045);
    expect(box.writes).toEqual([]);
    s.move(60);
    expect(box.points[1]).toEqual({ x: -3, y: 1 });
    s.move(-400);
    expect(box.points[1].y).toBe(2);
    s.release();
    expect(box.gestures).toEqual(['begin', 'end']);
    expect(box.points).toHaveLength(3);
  });

  it('drops the answer of a press the store no longer aims at, and of an older press', async () => {
    const { box, h } = host([]);
    const s = new CurvePickSession(h, RULE);
    const first = later<number | null>();
    const one = s.press(0, () => first.promise);
    const two = s.press(0, async () => 1);
    first.resolve(-4);
    await Promise.all([one, two]);
    expect(box.writes).toEqual([[{ x: 1, y: 0.1 }]]);
    box.aimed = false;
    await s.press(0, async () => 2);
    expect(box.writes).toHaveLength(1);
    expect(box.gestures.filter((g) => g === 'begin').length).toBe(box.gestures.filter((g) => g === 'end').length);
  });

  it('writes nothing when nothing was sampled, and says so', async () => {
    const { box, h } = host([]);
    const s = new CurvePickSession(h, RULE);
    await s.press(0, async () => null);
    s.release();
    expect(box.writes).toEqual([]);
    expect(box.logs).toEqual(['Tone EQ pick: nothing was sampled under the cursor']);
    expect(box.gestures).toEqual(['begin', 'end']);
  });
});

describe('hover samples', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('samples at most once per 40 ms, keeping only the newest waiting position', async () => {
    let clock = 0;
    const asked: number[] = [];
    const answers: Array<() => void> = [];
    const t = new HoverThrottle<number>(
      (p) => {
        asked.push(p);
        return new Promise<void>((r) => answers.push(r));
      },
      40,
      () => clock,
    );
    t.move(1);
    t.move(2);
    t.move(3);
    expect(asked).toEqual([1]);
    clock = 10;
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toEqual([1]);
    clock = 40;
    await vi.advanceTimersByTimeAsync(30);
    expect(asked).toEqual([1, 3]);
    answers[1]();
    await vi.advanceTimersByTimeAsync(100);
    expect(asked).toEqual([1, 3]);
    t.move(4);
    t.stop();
    await vi.advanceTimersByTimeAsync(100);
    expect(asked.length).toBeLessThanOrEqual(3);
  });
});

describe('the white-balance eyedropper', () => {
  it.each([
    [null, 'White balance pick: no sample under the cursor'],
    [{ r: 0.001, g: 0.001, b: 0.001 }, 'White balance pick: that pixel is too dark to balance against'],
  ])('refuses %j', (sample, text) => expect(wbPickResult(sample)).toEqual({ refusal: text }));

  it('makes a warm grey neutral and says what it set', () => {
    const out = wbPickResult({ r: 0.2, g: 0.15, b: 0.12 });
    if ('refusal' in out) throw new Error(out.refusal);
    const g = wbGains(out.temperature, out.tint);
    const c = [0.2 * g[0], 0.15 * g[1], 0.12 * g[2]];
    const m = (c[0] + c[1] + c[2]) / 3;
    for (const v of c) expect(Math.abs(v - m) / m).toBeLessThan(0.01);
    expect(out.text).toBe(`White balance pick: ${out.temperature} K, tint ${out.tint < 0 ? '-' : '+'}${Math.abs(out.tint)}`);
  });
});

describe('zone placement messages', () => {
  it.each([
    [5, 0.47, 'Zone placement: Zone V placed.'],
    [9, 0.8, "Zone placement: Zone IX placed. Out of Exposure > Exposure's reach: it came to rest on Zone VIII."],
  ])('Zone %i landing at %f', (zone, landed, text) => expect(placementMessage(zone, landed, 'Exposure > Exposure')).toBe(text));

  it.each([
    ['one spot that lands', [5], [0.47], 0.4213, 'Zone placement: Zone V placed, Exposure +0.42. Choose a zone on the ruler for a second spot, or Escape to stop here.'],
    ['one spot out of reach', [9], [0.8], 5, "Zone placement: Zone IX out of Exposure > Exposure's reach: it came to rest on Zone VIII, Exposure +5.00. Choose a zone on the ruler for a second spot, or Escape to stop here."],
    ['two spots that both hold', [5, 8], [0.465, 0.79], -0.5, 'Zone placement: Zone V held and Zone VIII placed.'],
    ['a second spot out of reach', [5, 10], [0.46, 0.9], 0, "Zone placement: Zone V held; Zone X out of Exposure > Luminance's reach: it came to rest on Zone IX."],
    ['a first zone pulled away by the second', [3, 9], [0.36, 0.89], 0, 'Zone placement: Zone III moved: it came to rest on Zone IV; Zone IX placed.'],
    ['an answer without landings', [2, 7], undefined, 0.1, 'Zone placement: Zone II held and Zone VII placed.'],
    ['a landing that is not a number', [0, 10], [Number.NaN, 1], 0, 'Zone placement: Zone 0 held and Zone X placed.'],
  ] as const)('the report of %s names every spot in Roman numerals', (_, zones, landed, exposure, text) => {
    expect(placementReport(zones, landed, 'Exposure > Luminance', exposure)).toBe(text);
  });
});


describe('the black-and-white hue picker', () => {
  it('refuses a press on neutral grey with no earlier hover and writes nothing', async () => {
    const { box, h } = host([]);
    const s = new CurvePickSession(h, { ...RULE, prefix: 'Hue pick: ', span: 360, period: 360 });
    await s.press(0, async () => huePick({ r: 0.2, g: 0.2, b: 0.2 }, null));
    s.release();
    expect(box.writes).toEqual([]);
    expect(box.logs).toEqual([HUE_NEUTRAL_TEXT]);
    expect(box.gestures).toEqual(['begin', 'end']);
  });

  it('takes the last hover hue for a neutral spot, and a coloured spot its own hue', () => {
    expect(huePick({ r: 0.2, g: 0.2, b: 0.2 }, 140)).toBe(140);
    const red = huePick({ r: 0.5, g: 0.05, b: 0.05 }, 140) as number;
    expect(red).toBeGreaterThan(15);
    expect(red).toBeLessThan(40);
  });

  it('hits a point across the wrap of the circle within 3.6 degrees', async () => {
    const { box, h } = host([{ x: 1, y: 0.5 }, { x: 180, y: 0 }]);
    const s = new CurvePickSession(h, { ...RULE, span: 360, period: 360, pxPerUnit: 60 });
    await s.press(100, async () => 358);
    s.move(70);
    s.release();
    expect(box.points).toEqual([{ x: 1, y: 1 }, { x: 180, y: 0 }]);
  });
});

describe('the curve picker', () => {
  it.each([
    ['rgb', { r: 0.8, g: 0.2, b: 0.2, luma_linear: 0.18 }, 0.4614],
    ['r', { r: 0.18, g: 0, b: 0 }, 0.4614],
    ['b', { r: 0, g: 0, b: 2 }, 1],
    ['luma', { r: 0, g: 0, b: 0, luma_linear: 0 }, 0],
  ])('the %s curve reads %j as %f', (channel, sample, want) => expect(curvePickValue(sample, channel)).toBeCloseTo(want, 3));
  it('reads nothing without a sample', () => expect(curvePickValue(null, 'rgb')).toBeNull());
});
