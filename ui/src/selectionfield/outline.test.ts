// Outlines of selection nodes, the region bounds, the mask plane, notices and request pacing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { boundedRegions, exactLoops, frameRectOf, maskPlane, MaskPacer, needsEngineMask, padEdges, PATCH_PAD, PATCH_SETTLE_MS, patchLoopsInFrame, patchRectOf, SettledLatest, selectionAnts, subtractIntersectNotice, type FrameRect } from './outline';
import { traceContours, type Loop } from './contours';

const node = (regions: unknown[], params: Record<string, number> = {}) => ({ id: 'sel_doc', type: 'tervix.selection_mask', params, regions });
const rect = { kind: 'marquee', op: 'add', x0: 0.25, y0: 0.25, x1: 0.75, y1: 0.75, shape: 'rect' };

describe('outlines', () => {
  it('a rectangle gives one loop round it; a node with nothing on gives none', () => {
    const o = selectionAnts(node([rect]), null)!;
    expect(o.ants).toHaveLength(1);
    const xs = o.ants[0].map((p) => p[0]);
    expect(Math.min(...xs)).toBeCloseTo(0.25, 2);
    expect(Math.max(...xs)).toBeCloseTo(0.75, 2);
    expect([o.exact, o.softEdges]).toEqual([false, []]);
    expect(selectionAnts(node([{ ...rect, off: true }]), null)).toBeNull();
    expect(selectionAnts(node([]), null)).toBeNull();
  });

  it('a feather adds the soft-edge lines inside and outside the edge', () => {
    const o = selectionAnts(node([rect], { feather: 0.5 }), null)!;
    expect(o.softEdges).toHaveLength(2);
  });

  it('an engine mask that traces to no loops leaves the approximate outline, unless only the engine knows the shape', () => {
    const loop: Array<[number, number]> = [[0, 0], [1, 0], [1, 1]];
    const feathered = { ...node([rect], { feather: 0.5, feather_guided: 1 }) };
    expect(exactLoops(feathered, [])).toBeNull();
    expect(exactLoops(feathered, null)).toBeNull();
    expect(exactLoops(feathered, [loop])).toEqual([loop]);
    expect(exactLoops({ id: 'm', type: 'tervix.matte_mask' }, [])).toEqual([]);
    expect(exactLoops(node([{ kind: 'range', channel: 'depth', op: 'add' }]), [])).toEqual([]);
  });

  it('regions past the bounds are refused and counted', () => {
    const big = { kind: 'path', op: 'add', points: Array.from({ length: 20001 }, () => [0, 0]) };
    expect(boundedRegions([rect, big, rect])).toEqual({ regions: [rect, rect], refused: 1 });
    expect(boundedRegions(Array.from({ length: 1005 }, () => rect)).refused).toBe(5);
    expect(boundedRegions('x')).toEqual({ regions: [], refused: 0 });
  });

  it.each<[string, object, boolean]>([
    ['plain regions', node([rect]), false],
    ['strokes', { ...node([rect]), strokes: [{}] }, true],
    ['a matte', { ...node([]), textParams: { matte_id: 'baked:1' } }, true],
    ['an object mask', { id: 'm', type: 'tervix.matte_mask' }, true],
    ["a smart selection's model mask", { ...node([]), textParams: { model: 'sam2_1_hiera_tiny', prompts: '[{"x":0.5,"y":0.5,"positive":true}]' } }, true],
    ['clicks the model has not answered yet', { ...node([]), textParams: { model: '', prompts: '[{"x":0.5,"y":0.5,"positive":true}]' } }, false],
    ['a live depth range', node([{ kind: 'range', channel: 'depth', op: 'add' }]), true],
    ['a depth range switched off', node([{ kind: 'range', channel: 'depth', op: 'add', off: true }]), false],
    ['a ramp', node([rect], { ramp: 20 }), true],
    ['a guided feather', node([rect], { feather: 0.2, feather_guided: 1 }), true],
    ['a plain feather', node([rect], { feather: 0.2 }), false],
  ])('the engine mask is needed for %s: %s', (_name, n, want) => {
    expect(needsEngineMask(n as never)).toBe(want);
  });

  it('the mask plane decodes the red byte through the sRGB curve', () => {
    const p = maskPlane(new Uint8Array([0, 9, 9, 255, 255, 0, 0, 255, 188, 0, 0, 255]), 3, 1);
    expect(p[0]).toBe(0);
    expect(p[1]).toBe(1);
    expect(p[2]).toBeCloseTo(0.5, 2);
  });

  it('notices name what happened', () => {
    expect(subtractIntersectNotice('subtract', true, null, false)).toBe('Subtract has nothing to take the shape out of: nothing is selected.');
    expect(subtractIntersectNotice('intersect', true, null, true)).toBe("Intersect has nothing to keep: nothing is selected. To take it out of this layer's mask, draw it with New, then Alt-click Mask from selection.");
    expect(subtractIntersectNotice('subtract', false, 'Smart', false)).toBe("Taken out of the layer's Smart mask");
    expect(subtractIntersectNotice('add', false, null, false)).toBeNull();
  });
});

describe('rendered-mask pacing', () => {
  afterEach(() => vi.useRealTimers());

  it('one request at a time, at least 160 ms apart, the newest need wins, older answers dropped', async () => {
    vi.useFakeTimers();
    const delivered: string[] = [];
    const started: Array<{ key: string; at: number }> = [];
    const resolvers: Array<() => void> = [];
    const pacer = new MaskPacer<string>((k, v) => delivered.push(`${k}=${v}`), () => Date.now());
    const run = (key: string) => () => {
      started.push({ key, at: Date.now() });
      return new Promise<string>((r) => resolvers.push(() => r(key)));
    };
    pacer.need('a', run('a'));
    pacer.need('b', run('b'));
    pacer.need('c', run('c'));
    expect(started.map((s) => s.key)).toEqual(['a']);
    resolvers[0]();
    await vi.advanceTimersByTimeAsync(10);
    // "a" was overtaken by a newer need: its answer is dropped.
    expect(delivered).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    expect(started.map((s) => s.key)).toEqual(['a', 'c']);
    expect(started[1].at - started[0].at).toBeGreaterThanOrEqual(160);
    resolvers[1]();
    await vi.advanceTimersByTimeAsync(1);
    expect(delivered).toEqual(['c=c']);
  });
});

describe('full-resolution mask patch', () => {
  afterEach(() => vi.useRealTimers());

  it('pads a plane with copies of its edge samples on every side', () => {
    const p = padEdges(Float32Array.from([1, 2, 3, 4]), 2, 2, 1);
    expect([p.w, p.h]).toEqual([4, 4]);
    expect(Array.from(p.plane)).toEqual([1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4]);
    const q = padEdges(Float32Array.from([0, 1, 0, 1, 0, 1]), 3, 2);
    expect([q.w, q.h]).toEqual([3 + 2 * PATCH_PAD, 2 + 2 * PATCH_PAD]);
    // Corners repeat the corner sample; the middle column stays itself all the way up and down.
    expect([q.plane[0], q.plane[q.w - 1], q.plane[(q.h - 1) * q.w], q.plane[PATCH_PAD + 1]]).toEqual([0, 0, 1, 1]);
  });

  it('maps loops traced on the padded plane into the patch rectangle of the frame', () => {
    // A point at a padded plane's pad corner is the patch's own corner; one at its far pad corner
    // is the patch's far corner.
    const w = 10;
    const h = 4;
    const pw = w + 2 * PATCH_PAD;
    const ph = h + 2 * PATCH_PAD;
    const loop: Loop = [
      [PATCH_PAD / pw, PATCH_PAD / ph],
      [(PATCH_PAD + w) / pw, PATCH_PAD / ph],
      [(PATCH_PAD + w) / pw, (PATCH_PAD + h) / ph],
      [0, 0],
    ];
    const [mapped] = patchLoopsInFrame([loop], w, h, [0.5, 0.25, 0.2, 0.4]);
    const close = (l: Loop) => l.map(([x, y]) => [Number(x.toFixed(9)), Number(y.toFixed(9))]);
    expect(close(mapped)).toEqual([
      [0.5, 0.25],
      [0.7, 0.25],
      [0.7, 0.65],
      // Three pixels before the patch's corner: 0.3 of its width and 0.75 of its height.
      [0.44, -0.05],
    ]);
  });

  it("draws no outline along the patch's border where the mask runs on past it", () => {
    // The left half of a 10 x 8 patch is inside the mask: the only edge inside the rectangle is
    // the one down the middle; the rest of the loop lies beyond the rectangle.
    const w = 10;
    const h = 8;
    const plane = new Float32Array(w * h);
    for (let y = 0; y < h; y += 1) for (let x = 0; x < 5; x += 1) plane[y * w + x] = 1;
    const rect: FrameRect = [0.5, 0.25, 0.2, 0.4];
    const padded = padEdges(plane, w, h);
    const loops = patchLoopsInFrame(traceContours(padded.plane, 0.5, padded.w, padded.h), w, h, rect);
    expect(loops.length).toBe(1);
    const middle = rect[0] + 0.5 * rect[2];
    // Points on the rectangle's border count as inside: that is where a zero pad would close the loop.
    const e = 1e-9;
    const inside = loops[0].filter(([x, y]) => x >= rect[0] - e && x <= rect[0] + rect[2] + e && y >= rect[1] - e && y <= rect[1] + rect[3] + e);
    expect(inside.length).toBeGreaterThan(0);
    for (const [x] of inside) expect(x).toBeCloseTo(middle, 9);
    // Unpadded, the same plane closes its loop along the rectangle's top, left and bottom edges.
    const bare = patchLoopsInFrame(traceContours(plane, 0.5, w, h), w, h, rect, 0);
    expect(bare[0].some(([x, y]) => Math.abs(x - rect[0]) < 1e-9 && y > rect[1] && y < rect[1] + rect[3])).toBe(true);
  });

  it('reads a rectangle only when it lies inside the frame', () => {
    const cases: Array<[unknown, FrameRect | null]> = [
      [[0.25, 0.5, 0.5, 0.5], [0.25, 0.5, 0.5, 0.5]],
      [[0, 0, 1, 1], [0, 0, 1, 1]],
      [[0.5, 0.5, 0.6, 0.1], null],
      [[0.1, 0.1, 0, 0.5], null],
      [[-0.1, 0, 0.5, 0.5], null],
      [[0, 0, Number.NaN, 1], null],
      [[0, 0, 1], null],
      ['0,0,1,1', null],
    ];
    for (const [value, want] of cases) expect(frameRectOf(value), JSON.stringify(value)).toEqual(want);
    expect(patchRectOf(null, [0.1, 0.2, 0.3, 0.4])).toEqual([0.1, 0.2, 0.3, 0.4]);
  });

  it('asks 200 ms after the last change of the inputs; only the latest answer is delivered', async () => {
    vi.useFakeTimers();
    const delivered: string[] = [];
    const asked: string[] = [];
    const answers = new Map<string, (v: string) => void>();
    const asker = new SettledLatest<string>((k, v) => delivered.push(`${k}=${v}`));
    const request = (key: string) => () => {
      asked.push(key);
      return new Promise<string>((r) => answers.set(key, r));
    };
    asker.need('a', request('a'));
    await vi.advanceTimersByTimeAsync(PATCH_SETTLE_MS - 1);
    asker.need('b', request('b'));
    await vi.advanceTimersByTimeAsync(PATCH_SETTLE_MS - 1);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual(['b']);
    // A newer need while "b" is out: b's answer is dropped, c is asked once it has settled.
    asker.need('c', request('c'));
    answers.get('b')!('B');
    await vi.advanceTimersByTimeAsync(PATCH_SETTLE_MS);
    expect(asked).toEqual(['b', 'c']);
    answers.get('c')!('C');
    await vi.advanceTimersByTimeAsync(0);
    expect(delivered).toEqual(['c=C']);
    // Nothing wanted any more: a waiting need is never asked.
    asker.need('d', request('d'));
    asker.reset();
    await vi.advanceTimersByTimeAsync(PATCH_SETTLE_MS * 2);
    expect(asked).toEqual(['b', 'c']);
  });
});
