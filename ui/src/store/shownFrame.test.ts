import { describe, expect, it, vi } from 'vitest';
import { initialState } from './initial';
import type { Action, AppState } from './state';
import { Signal } from '../app/mainWindow';
import type { PumpView } from '../app/pump';
import { heldFrame, liveFrame, shownFrameOf, type Feed, type ShownFrame } from './shownFrame';
import { AppStore } from './appStore';

const view = (frame: PumpView['frame'], renderSeq = 0): PumpView => ({ frame, previewError: null, previewMs: null, previewBackend: null, renderSeq, heldLook: false });

function sources() {
  const store = new AppStore(initialState());
  const pump = new Signal<{ view: PumpView }>({ view: view(null) });
  const active = () => store.getState().activeImage;
  return {
    store,
    pump,
    frames: { pump, state: { get: store.getState, subscribe: store.subscribe } },
    land: (url: string, imageId = active()) => pump.set({ view: view({ url, imageId }, pump.get().view.renderSeq + 1) }),
    dispatch: (a: Action) => store.dispatch(a),
  };
}

/** The values a feed told its listener of, in order. */
function watch<T>(feed: Feed<T>): T[] {
  const seen: T[] = [];
  feed.subscribe(() => seen.push(feed.get()));
  return seen;
}

const other = (s: AppState) => s.images.find((i) => i.id !== s.activeImage)!;

describe('the shown frame', () => {
  it("is the engine's frame of the active photograph, else the photograph's own picture", () => {
    const s = initialState();
    const own = s.images.find((i) => i.id === s.activeImage)!.src;
    expect(shownFrameOf(view({ url: 'data:a', imageId: s.activeImage }), s)).toEqual({ url: 'data:a', engine: true });
    expect(shownFrameOf(view({ url: 'data:a', imageId: other(s).id }), s)).toEqual({ url: own, engine: false });
    expect(shownFrameOf(view(null), s)).toEqual({ url: own, engine: false });
  });

  it('follows every landed frame live and tells its views only of a change', () => {
    const t = sources();
    const live = liveFrame(t.frames);
    const seen = watch(live);
    t.land('data:1');
    t.land('data:1');
    t.dispatch({ type: 'set_section_filter', filter: 'pinned' });
    t.land('data:2');
    expect(seen.map((f) => f.url)).toEqual(['data:1', 'data:2']);
    expect(live.get()).toBe(seen[1]);
  });

  type Held = ReturnType<typeof sources> & { paint(): void };
  const begin = (t: Held) => t.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
  const end = (t: Held) => t.dispatch({ type: 'end_gesture' });
  // Each case: the steps (`paint` runs what waits for the next painted frame), and the panels'
  // frame address after each.
  const cases: Array<[string, Array<(t: Held) => void>, Array<string | null>]> = [
    ['lands at once while no gesture runs', [(t) => t.land('data:1'), (t) => t.land('data:2')], ['data:1', 'data:2']],
    [
      'stands still while a gesture runs and takes the newest frame once the next frame after its end is painted',
      [(t) => t.land('data:1'), begin, (t) => t.land('data:2'), (t) => t.land('data:3'), end, (t) => t.land('data:4'), (t) => t.paint(), (t) => t.land('data:5')],
      ['data:1', 'data:1', 'data:1', 'data:1', 'data:1', 'data:1', 'data:4', 'data:5'],
    ],
    [
      'keeps standing when a new gesture begins before the catch-up, until that one ends',
      [(t) => t.land('data:1'), begin, (t) => t.land('data:2'), end, begin, (t) => t.paint(), (t) => t.land('data:3'), end, (t) => t.paint()],
      ['data:1', 'data:1', 'data:1', 'data:1', 'data:1', 'data:1', 'data:1', 'data:1', 'data:3'],
    ],
  ];
  it.each(cases)('for the panels, %s', (_, steps, after) => {
    const waiting: Array<() => void> = [];
    const t: Held = { ...sources(), paint: () => waiting.splice(0).forEach((run) => run()) };
    const held = heldFrame(t.frames, (run) => waiting.push(run));
    watch(held);
    const urls = steps.map((step) => {
      step(t);
      return held.get().url;
    });
    expect(urls).toEqual(after);
  });

  it('for the panels, catches up on its own after a gesture even where no frame is painted', async () => {
    vi.useFakeTimers();
    try {
      const t = sources();
      const held = heldFrame(t.frames);
      const seen = watch(held);
      t.land('data:1');
      t.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
      t.land('data:2');
      t.dispatch({ type: 'end_gesture' });
      expect(held.get().url).toBe('data:1');
      await vi.advanceTimersByTimeAsync(300);
      expect(seen.map((f) => f.url)).toEqual(['data:1', 'data:2']);
    } finally {
      vi.useRealTimers();
    }
  });

  it("for the panels, takes a new photograph's picture at once, even during a gesture", () => {
    const t = sources();
    const held = heldFrame(t.frames);
    const seen = watch(held);
    t.land('data:1');
    t.dispatch({ type: 'begin_gesture', key: 'exposure.exposure' });
    const next = other(t.store.getState());
    t.store.replace({ ...t.store.getState(), activeImage: next.id });
    expect(t.store.getState().gesture).not.toBeNull();
    expect(held.get()).toEqual<ShownFrame>({ url: next.src, engine: false });
    expect(seen.map((f) => f.url)).toEqual(['data:1', next.src]);
  });

  it('reads its sources on demand while nothing watches it, and lets go of them when the last view goes', () => {
    const t = sources();
    const held = heldFrame(t.frames);
    t.land('data:1');
    expect(held.get().url).toBe('data:1');
    const seen: ShownFrame[] = [];
    const stop = held.subscribe(() => seen.push(held.get()));
    stop();
    t.land('data:2');
    expect(seen).toEqual([]);
    expect(held.get().url).toBe('data:2');
  });
});
