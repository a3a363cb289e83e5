// Small copies of the shown frame for the faces that draw over it (levels, zones, the tone
// equaliser's histogram, Auto white balance): read once per frame address and edge, kept for the
// last few frames, and held while a drag runs so a landing frame costs the drag nothing.
import { useContext, useEffect, useState } from 'react';
import { StoreContext } from '../store/appStore';
import { picturePixels } from '../backend/wrappers/chromaHistogram';

export interface Pixels {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

const KEEP = 6;
const copies = new Map<string, Promise<Pixels | null>>();

/** The frame's RGBA at most `edge` pixels on its long side, or null when it cannot be read. */
export function frameCopy(url: string, edge: number): Promise<Pixels | null> {
  const key = `${edge}|${url}`;
  const known = copies.get(key);
  if (known) return known;
  const made = picturePixels(url, edge).catch(() => null);
  copies.set(key, made);
  while (copies.size > KEEP) copies.delete(copies.keys().next().value as string);
  return made;
}

/** Whether a gesture runs, and the changes to watch for its end. */
export interface GestureWatch {
  dragging: () => boolean;
  subscribe: (listener: () => void) => () => void;
}

/** Runs `task` now when no gesture runs, else in a task of its own after the gesture has ended
 * (not inside the dispatch that ends it, which is the release's own task); the answer cancels. */
function whenStill(watch: GestureWatch, task: () => void): () => void {
  if (!watch.dragging()) {
    task();
    return () => undefined;
  }
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stop: (() => void) | null = watch.subscribe(() => {
    if (stop === null || watch.dragging()) return;
    stop();
    stop = null;
    timer = setTimeout(() => {
      timer = null;
      task();
    }, 0);
  });
  return () => {
    stop?.();
    stop = null;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}

/** Reads a frame's copy and measures it, both only while no gesture runs: a read asked during a
 * drag starts at its end, and a copy that lands during one is measured at its end. `land` takes
 * the measure unless cancelled first (the answer cancels). */
export function measureWhenStill<T>(watch: GestureWatch, read: () => Promise<Pixels | null>, measure: (p: Pixels) => T, land: (value: T) => void): () => void {
  let live = true;
  let cancel = whenStill(watch, () => {
    void read().then((p) => {
      if (live && p) cancel = whenStill(watch, () => live && land(measure(p)));
    });
  });
  return () => {
    live = false;
    cancel();
  };
}

const NEVER_DRAGGING: GestureWatch = { dragging: () => false, subscribe: () => () => undefined };

/** A value computed from the frame's copy; the last one stays while a gesture runs. The face does
 * not follow the gesture itself: a drag's start and end do not render it again. */
export function useFrameMeasure<T>(url: string | null, edge: number, measure: (p: Pixels) => T): T | null {
  const [value, setValue] = useState<{ url: string; value: T } | null>(null);
  const store = useContext(StoreContext);
  useEffect(() => {
    if (url === null || value?.url === url) return undefined;
    const watch: GestureWatch = store ? { dragging: () => store.getState().gesture !== null, subscribe: store.subscribe } : NEVER_DRAGGING;
    return measureWhenStill(watch, () => frameCopy(url, edge), measure, (v) => setValue({ url, value: v }));
  }, [url, edge, store]); // eslint-disable-line react-hooks/exhaustive-deps
  return value?.value ?? null;
}
