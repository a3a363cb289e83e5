// Small copies of the shown frame for the faces that draw over it (levels, zones, the tone
// equaliser's histogram, Auto white balance): read once per frame address and edge, kept for the
// last few frames, and held while a drag runs so a landing frame costs the drag nothing.
import { useEffect, useState } from 'react';
import { picturePixels } from '../backend/wrappers/chromaHistogram';
import { useStoreValue } from './FaceControls';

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

/** A value computed from the frame's copy; the last one stays while a gesture runs. */
export function useFrameMeasure<T>(url: string | null, edge: number, measure: (p: Pixels) => T): T | null {
  const [value, setValue] = useState<{ url: string; value: T } | null>(null);
  const dragging = useStoreValue((s) => s.gesture !== null, false);
  useEffect(() => {
    if (url === null || dragging || value?.url === url) return undefined;
    let live = true;
    void frameCopy(url, edge).then((p) => {
      if (live && p) setValue({ url, value: measure(p) });
    });
    return () => {
      live = false;
    };
  }, [url, edge, dragging]); // eslint-disable-line react-hooks/exhaustive-deps
  return value?.value ?? null;
}
