// Which layers the page composites during a quad drag, and the road a drag takes: the fetched
// pictures, the warped frame while they load, or the engine when they failed or the layer is not
// one the page draws; prefetch delays, refetch on a changed edit at the drag's start, late answers.
import { describe, expect, it } from 'vitest';
import { initialState } from '../store/initial';
import type { AppState } from '../store/state';
import { run, useFinishSlots } from '../store/finish/finish.testkit';
import { attachTransformSources, PREFETCH_DELAY_MS, quadGestureOwner, QUAD_PREVIEW_OWNER, sourcesKey, transformRoadNow, transformTarget, TransformSources, type TransformTarget } from './transformSources';

useFinishSlots();

const picture = (s: AppState, name = 'Plate') => run(s, { type: 'art_add_image_layer', source: { kind: 'file', path: `/p/${name}.png` }, name, box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } });
const placed = () => picture(initialState());
const reason = (s: AppState) => {
  const e = transformTarget(s);
  return 'target' in e ? null : e.reason;
};

describe('which layers the page composites', () => {
  it('a placed picture on top of the stack, with its feed, box and no mask', () => {
    const s = placed();
    const e = transformTarget(s);
    if (!('target' in e)) throw new Error(e.reason);
    expect(e.target).toMatchObject({ blendId: s.artActive, mode: 'normal', opacity: 100, mask: null, pad: 0, box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 } });
    expect(e.target.feed).toMatch(/^art_p\d+$/);
  });

  const top = (s: AppState) => s.artActive!;
  it.each<[string, (s: AppState) => AppState, string | null]>([
    ['as made', (s) => s, null],
    ['multiply at 60%', (s) => run(s, { type: 'art_layer_set', id: top(s), mode: 'multiply', opacity: 60 }), null],
    ['switched off', (s) => run(s, { type: 'art_layer_set', id: top(s), enabled: false }), 'the layer is switched off'],
    ['in a blend the canvas has no operation for', (s) => run(s, { type: 'art_layer_set', id: top(s), mode: 'vivid_light' }), 'the page cannot draw the vivid_light blend'],
    ['with no layer active', (s) => ({ ...s, artActive: null }), 'no layer is active'],
    ['a Pixel layer (not placed)', (s) => run(s, { type: 'art_add_layer', kind: 'paint' }), 'the layer is not placed'],
  ])('%s', (_, change, expected) => {
    expect(reason(change(placed()))).toBe(expected);
  });

  it('a picture below the top layer is left to the engine', () => {
    const s = picture(placed(), 'Second');
    const lower = s.nodes.flatMap((n) => n.groupNodes ?? []).find((n) => n.type === 'tervix.blend' && n.id !== s.artActive)!;
    expect(reason({ ...s, artActive: lower.id })).toBe('the layer is not the top of the stack');
    expect(reason(s)).toBeNull();
  });

  it('a clipped top layer is left to the engine', () => {
    let s = picture(placed(), 'Second');
    s = run(s, { type: 'art_clip_layer', id: s.artActive!, clip: true });
    expect(reason(s)).toBe('the layer is clipped');
  });

  it('the layer mask is composited with it', () => {
    const s0 = placed();
    const s = run(s0, { type: 'art_add_mask', id: s0.artActive! });
    const e = transformTarget(s);
    expect('target' in e && e.target.mask).toBe(`art_m_${s0.artActive}`);
  });

  it('moving the layer keeps the pictures; another edit needs new ones', () => {
    const s = placed();
    const id = s.artActive!;
    const moved = run(s, { type: 'art_set_quad', id, box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, corners: [[0.1, 0.1], [0.6, 0.1], [0.6, 0.6], [0.1, 0.6]] });
    expect(moved.nodes).not.toBe(s.nodes);
    expect(sourcesKey(moved, id)).toBe(sourcesKey(s, id));
    expect(sourcesKey(run(s, { type: 'art_layer_set', id, opacity: 50 }), id)).not.toBe(sourcesKey(s, id));
  });
});

/** Timers that run when told, and a fetch that answers when told. */
function harness() {
  const timers: Array<{ fn: () => void; ms: number; live: boolean }> = [];
  const fetches: Array<{ target: TransformTarget; answer: (v: string | null) => void }> = [];
  let changes = 0;
  const sources = new TransformSources<string>({
    fetch: (_s, target) => new Promise((resolve) => fetches.push({ target, answer: resolve })),
    timers: {
      set: (fn, ms) => {
        const t = { fn, ms, live: true };
        timers.push(t);
        return t;
      },
      clear: (h) => void ((h as { live: boolean }).live = false),
    },
    changed: () => void (changes += 1),
  });
  const fire = () => timers.filter((t) => t.live).forEach((t) => ((t.live = false), t.fn()));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { sources, timers, fetches, fire, settle, changes: () => changes };
}

describe('the road of a drag', () => {
  it('prefetches after the delay while idle, then draws from the pictures', async () => {
    const h = harness();
    const s = placed();
    h.sources.idle(s);
    h.sources.idle(s);
    expect(h.timers.map((t) => t.ms)).toEqual([PREFETCH_DELAY_MS]);
    expect(h.sources.road(s)).toBe('substitute');
    h.fire();
    expect(h.fetches).toHaveLength(1);
    h.fetches[0].answer('pictures');
    await h.settle();
    expect(h.changes()).toBe(1);
    expect(h.sources.road(s)).toBe('sources');
    expect(h.sources.sourcesFor(s)).toBe('pictures');
    // The layer moved: the same pictures serve, nothing is fetched.
    const moved = run(s, { type: 'art_set_quad', id: s.artActive!, box: { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, corners: [[0, 0], [0.5, 0], [0.5, 0.5], [0, 0.5]] });
    expect(h.sources.dragStart(moved)).toBe('sources');
    h.sources.idle(moved);
    expect(h.fetches).toHaveLength(1);
  });

  it('a failed fetch leaves drags of that edit to the engine, until the edit changes', async () => {
    const h = harness();
    const s = placed();
    expect(h.sources.dragStart(s)).toBe('substitute');
    h.fetches[0].answer(null);
    await h.settle();
    expect(h.sources.road(s)).toBe('engine');
    expect(h.sources.dragStart(s)).toBe('engine');
    expect(h.fetches).toHaveLength(1);
    const other = run(s, { type: 'art_layer_set', id: s.artActive!, opacity: 70 });
    expect(h.sources.dragStart(other)).toBe('substitute');
    expect(h.fetches).toHaveLength(2);
  });

  it('a drag on a changed edit fetches at once and warps the frame until they come', async () => {
    const h = harness();
    const s = placed();
    h.sources.dragStart(s);
    h.fetches[0].answer('first');
    await h.settle();
    const changed = run(s, { type: 'art_layer_set', id: s.artActive!, mode: 'screen' });
    h.sources.idle(changed);
    expect(h.timers.at(-1)!.ms).toBe(PREFETCH_DELAY_MS);
    // The drag does not wait for the delay.
    expect(h.sources.dragStart(changed)).toBe('substitute');
    expect(h.timers.at(-1)!.live).toBe(false);
    expect(h.fetches).toHaveLength(2);
    h.fetches[1].answer('second');
    await h.settle();
    expect(h.sources.sourcesFor(changed)).toBe('second');
  });

  it('an answer for an older edit is dropped', async () => {
    const h = harness();
    const s = placed();
    h.sources.dragStart(s);
    const changed = run(s, { type: 'art_layer_set', id: s.artActive!, opacity: 40 });
    h.sources.dragStart(changed);
    h.fetches[1].answer('new');
    h.fetches[0].answer('old');
    await h.settle();
    expect(h.sources.sourcesFor(changed)).toBe('new');
    expect(h.sources.road(s)).toBe('substitute');
  });

  it('pictures held for another layer are replaced without the delay', async () => {
    const h = harness();
    let s = placed();
    const first = s.artActive!;
    h.sources.dragStart(s);
    h.fetches[0].answer('one');
    await h.settle();
    s = picture(s, 'Two');
    expect(s.artActive).not.toBe(first);
    h.sources.idle(s);
    expect(h.timers.at(-1)!.ms).toBe(0);
  });

  it('layers the page does not draw are left to the engine and fetch nothing', () => {
    const h = harness();
    const s = run(placed(), { type: 'art_layer_set', id: placed().artActive!, mode: 'vivid_light' });
    expect(h.sources.dragStart(s)).toBe('engine');
    h.sources.idle(s);
    expect(h.fetches).toHaveLength(0);
    expect(h.timers).toHaveLength(0);
  });

  it('a drag takes the preview as its owner only when the page composites it', async () => {
    const h = harness();
    const detach = attachTransformSources(h.sources as TransformSources<unknown>);
    try {
      const s = placed();
      expect(quadGestureOwner(s)).toBe(QUAD_PREVIEW_OWNER);
      h.fetches[0].answer(null);
      await h.settle();
      expect(quadGestureOwner(s)).toBeUndefined();
      expect(quadGestureOwner(run(s, { type: 'art_layer_set', id: s.artActive!, mode: 'linear_light' }))).toBeUndefined();
    } finally {
      detach();
    }
    expect(quadGestureOwner(placed())).toBeUndefined();
  });

  it("the road now is the attached pictures' road, and looking fetches nothing", async () => {
    const h = harness();
    const s = placed();
    expect(transformRoadNow(s)).toBe('engine');
    const detach = attachTransformSources(h.sources as TransformSources<unknown>);
    try {
      expect(transformRoadNow(s)).toBe('substitute');
      expect(h.fetches).toHaveLength(0);
      h.sources.idle(s);
      h.fire();
      h.fetches[0].answer('pictures');
      await h.settle();
      expect(transformRoadNow(s)).toBe('sources');
      expect(transformRoadNow(run(s, { type: 'art_layer_set', id: s.artActive!, mode: 'vivid_light' }))).toBe('engine');
      expect(h.fetches).toHaveLength(1);
    } finally {
      detach();
    }
  });
});
