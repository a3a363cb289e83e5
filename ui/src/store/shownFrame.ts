// The picture the main window shows, kept apart from the window's render: the render pump's frames
// land here and only the views that draw them follow each one (the viewer, the scopes, the status
// bar's engine tick, the pop-out windows). The panels' faces read a copy that stands still while a
// gesture runs and catches up when it ends, so a drag's frames never re-render the panels.
import { createContext, useContext, useMemo, useRef, useSyncExternalStore } from 'react';
import type { AppState } from './state';

/** What the pump shows: read by the viewer, the compare views and the status bar. */
export interface PumpView {
  /** The shown frame with the render version of the edit it was rendered from. */
  frame: { url: string; imageId: string; version?: number } | null;
  previewError: string | null;
  previewMs: number | null;
  previewBackend: string | null;
  renderSeq: number;
  heldLook: boolean;
}

/** The shown picture: the engine's frame of the active photograph, else the photograph's own. */
export interface ShownFrame {
  url: string | null;
  /** The picture is the engine's frame. */
  engine: boolean;
}

/** A value views follow: read at once, told of each change. */
export interface Feed<T> {
  get(): T;
  subscribe(listener: () => void): () => void;
}

/** What the window's frame is made of: the pump's view and the store. */
export interface FrameSources {
  pump: Feed<{ view: PumpView }>;
  state: Feed<AppState>;
}

export function shownFrameOf(view: PumpView, s: AppState): ShownFrame {
  const engine = view.frame !== null && view.frame.imageId === s.activeImage;
  if (engine) return { url: view.frame!.url, engine: true };
  return { url: s.images.find((i) => i.id === s.activeImage)?.src ?? null, engine: false };
}

/** A feed derived from the sources: `next` gets the last value and answers it unchanged when
 * nothing its views read changed; `again` has it looked at once more, later. */
function derived<T>(sources: FrameSources, next: (last: T | undefined, view: PumpView, s: AppState, again: () => void) => T): Feed<T> {
  const listeners = new Set<() => void>();
  const read = (last: T | undefined) => next(last, sources.pump.get().view, sources.state.get(), follow);
  let value = read(undefined);
  let stops: Array<() => void> = [];
  function follow() {
    const after = read(value);
    if (Object.is(after, value)) return;
    value = after;
    for (const l of [...listeners]) l();
  }
  return {
    get() {
      // Unwatched, the sources are read on demand.
      if (listeners.size === 0) value = read(value);
      return value;
    },
    subscribe(listener) {
      if (listeners.size === 0) {
        value = read(value);
        stops = [sources.pump.subscribe(follow), sources.state.subscribe(follow)];
      }
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
        if (listeners.size > 0) return;
        for (const stop of stops) stop();
        stops = [];
      };
    },
  };
}

const sameFrame = (a: ShownFrame | undefined, b: ShownFrame): a is ShownFrame => a !== undefined && a.url === b.url && a.engine === b.engine;

/** The shown picture as each frame lands. */
export function liveFrame(sources: FrameSources): Feed<ShownFrame> {
  return derived(sources, (last, view, s) => {
    const now = shownFrameOf(view, s);
    return sameFrame(last, now) ? last : now;
  });
}

/** Runs `task` once the next frame is painted (or after a quarter of a second, where a hidden
 * window paints none). */
export function afterNextPaint(task: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    task();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 250);
}

/** The shown picture for the panels' faces: it keeps its value while a gesture runs (their
 * measures hold then anyway) and takes the newest when the photograph changes, or when the gesture
 * has ended and the next frame is painted (through `later`): the panels' catch-up then runs in a
 * task of its own, not in the one that ends the gesture with its final render and undo step. */
export function heldFrame(sources: FrameSources, later: (run: () => void) => void = afterNextPaint): Feed<ShownFrame> {
  let photograph: string | null = null;
  let gesture = false;
  let due = false;
  return derived(sources, (last, view, s, again) => {
    const samePhotograph = last !== undefined && photograph === s.activeImage;
    photograph = s.activeImage;
    if (!samePhotograph) due = false;
    else if (gesture && s.gesture === null && !due) {
      due = true;
      later(() => {
        due = false;
        again();
      });
    }
    gesture = s.gesture !== null;
    if (samePhotograph && (gesture || due)) return last;
    const now = shownFrameOf(view, s);
    return sameFrame(last, now) ? last : now;
  });
}

/** The window's live frame for the views inside it that follow every frame (null outside the
 * main window: a pop-out hands its views the frame it mirrors). */
export const LiveFrameContext = createContext<Feed<ShownFrame> | null>(null);

/** The address of the window's live frame as a feed, `fallback` while there is none (or outside
 * the main window): a reader follows it without its view rendering for each frame. */
export function useLiveFrameAddresses(fallback: string | null): Feed<string | null> {
  const live = useContext(LiveFrameContext);
  // Read at each look, so that a new stand-in does not make the feed anew (and read the frame again).
  const given = useRef(fallback);
  given.current = fallback;
  return useMemo<Feed<string | null>>(
    () =>
      live === null
        ? { get: () => fallback, subscribe: () => () => undefined }
        : {
            get: () => {
              const frame = live.get();
              return frame === null ? given.current : frame.url;
            },
            subscribe: live.subscribe,
          },
    [live, live === null ? fallback : null], // eslint-disable-line react-hooks/exhaustive-deps
  );
}

/** A feed's value; the view re-renders when it changes. */
export function useFeed<T>(feed: Feed<T>): T {
  return useSyncExternalStore(feed.subscribe, feed.get);
}
