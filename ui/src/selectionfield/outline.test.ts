// Outlines of selection nodes, the region bounds, the mask plane, notices and request pacing.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { boundedRegions, exactLoops, maskPlane, MaskPacer, needsEngineMask, selectionAnts, subtractIntersectNotice } from './outline';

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
